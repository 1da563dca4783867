// The edited input line, without a terminal: the item rule and the line editor.
//
// parseInputItem takes the finished line apart into its one item, or refuses it when
// anything but the end follows the item (the console then asks again). LineEditor holds
// the text being typed and the cursor in it, and applies one key at a time; the console
// echoes its text on the screen.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace dmm {

// The item of an input line: leading blanks skipped; after a double quote it runs to the
// next quote or the end, otherwise to a comma or the end, trailing blanks dropped. Blanks
// may follow a closing quote. nullopt when anything else follows the item.
std::optional<std::string> parseInputItem(std::string_view line);

class LineEditor {
public:
    static constexpr std::size_t maxLength = 255;

    enum class Outcome {
        edited,   // the text or the cursor changed
        ignored,  // a key that does nothing here
        refused,  // no room for one more character: the console beeps
        entered,  // Enter: the line is done
        broken,   // Ctrl-C or Ctrl-Break
    };

    Outcome apply(std::string_view key);

    const std::string& text() const { return text_; }
    std::size_t cursor() const { return cursor_; }
    bool insertMode() const { return insertMode_; }

private:
    Outcome applyControl(char code);
    Outcome applyExtended(std::string_view key);
    Outcome type(char character);

    std::string text_;
    std::size_t cursor_ = 0;
    bool insertMode_ = false;
};

}  // namespace dmm
