/*
 * Edits a line one key at a time and, separately, reduces a finished line to its single item. Each
 * key is routed by its shape, two characters for an extended key or one for a character or control
 * code, to a handler that reports an outcome. The handlers share the text, the cursor and the
 * insert flag, and keep the cursor between 0 and the text's length.
 */
#include "console/input_line.h"

#include "console/key_decoder.h"

namespace dmm {
namespace {

constexpr char quote = '"';
constexpr char comma = ',';
constexpr char blankCharacter = ' ';

std::size_t skipBlanks(std::string_view line, std::size_t at) {
    while (at < line.size() && line[at] == blankCharacter) {
        ++at;
    }
    return at;
}

std::string_view dropTrailingBlanks(std::string_view text) {
    while (!text.empty() && text.back() == blankCharacter) {
        text.remove_suffix(1);
    }
    return text;
}

// The code is unsigned so that 128-255 count as typeable; as negative signed chars they would fail
// the first test.
bool isTypeable(unsigned char code) {
    return code >= 32 && code != 127;
}

}  // namespace

std::optional<std::string> parseInputItem(std::string_view line) {
    const std::size_t start = skipBlanks(line, 0);
    if (start < line.size() && line[start] == quote) {
        const std::size_t close = line.find(quote, start + 1);
        if (close == std::string_view::npos) {
            // An unclosed quote takes the rest of the line, trailing blanks included.
            return std::string(line.substr(start + 1));
        }
        if (skipBlanks(line, close + 1) != line.size()) {
            return std::nullopt;
        }
        return std::string(line.substr(start + 1, close - start - 1));
    }
    // An unquoted item cannot hold a comma: a,b gives nullopt, while "a,b" in quotes has already
    // returned above.
    const std::size_t end = line.find(comma, start);
    if (end != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(dropTrailingBlanks(line.substr(start)));
}

LineEditor::Outcome LineEditor::apply(std::string_view key) {
    if (key.size() == 2 && key[0] == '\0') {
        return applyExtended(key);
    }
    if (key.size() != 1) {
        return Outcome::ignored;
    }
    const auto code = static_cast<unsigned char>(key[0]);
    return isTypeable(code) ? type(key[0]) : applyControl(key[0]);
}

LineEditor::Outcome LineEditor::applyControl(char code) {
    switch (code) {
        case key::enter:
            return Outcome::entered;
        case key::breakCode:
            return Outcome::broken;
        case key::escape:
            text_.clear();
            cursor_ = 0;
            return Outcome::edited;
        case key::backspace:
            if (cursor_ == 0) {
                return Outcome::ignored;
            }
            --cursor_;
            text_.erase(cursor_, 1);
            return Outcome::edited;
        default:
            return Outcome::ignored;
    }
}

LineEditor::Outcome LineEditor::applyExtended(std::string_view key) {
    if (key == key::ctrlBreak) {
        return Outcome::broken;
    }
    // Left at the start, like Right or Del at the end, fails its cursor test, matches no later
    // branch and is ignored.
    if (key == key::left && cursor_ > 0) {
        --cursor_;
    } else if (key == key::right && cursor_ < text_.size()) {
        ++cursor_;
    } else if (key == key::home) {
        cursor_ = 0;
    } else if (key == key::end) {
        cursor_ = text_.size();
    } else if (key == key::insert) {
        insertMode_ = !insertMode_;
    } else if (key == key::del && cursor_ < text_.size()) {
        text_.erase(cursor_, 1);
    } else {
        return Outcome::ignored;
    }
    return Outcome::edited;
}

LineEditor::Outcome LineEditor::type(char character) {
    // Overtyping keeps the length, so it still works on a full line; at the end of the text even
    // overwrite mode has to insert.
    if (!insertMode_ && cursor_ < text_.size()) {
        text_[cursor_++] = character;
        return Outcome::edited;
    }
    if (text_.size() >= maxLength) {
        return Outcome::refused;
    }
    text_.insert(cursor_++, 1, character);
    return Outcome::edited;
}

}  // namespace dmm
