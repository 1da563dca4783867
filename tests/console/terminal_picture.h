// A tiny terminal for tests: replays the console's output and keeps the picture it leaves.
//
// It understands exactly the sequences the renderer and the terminal layer send (cursor
// position, cursor forward, next line, clear, attributes, cursor and mode switches, the bell)
// and UTF-8 glyphs. Anything else, a raw control byte, a C1 control, broken UTF-8, or a
// glyph written past the right edge or off the grid, is recorded as a violation.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dmm::testing {

// Turns terminal output into a grid of glyphs that a test can inspect. feed() walks the bytes and
// hands each escape sequence to sequence() and perform(), which move the cursor or change a
// setting, and each printable character to glyph() and put(), which fill the cell under the
// cursor. The cursor and the pending wrap carry over from one feed() call to the next. Bad output
// is noted in violations and reading goes on, so a test has to check that list itself.
class TerminalPicture {
public:
    TerminalPicture(int rows, int columns)
        : rows_(rows), columns_(columns), cells_(static_cast<std::size_t>(rows * columns), " ") {}

    // A sequence or glyph must lie whole within one call: a part left at the end is recorded as a
    // violation and is not joined to the next call's bytes.
    void feed(std::string_view bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            const auto byte = static_cast<unsigned char>(bytes[at]);
            if (byte == 0x1b) {
                at = sequence(bytes, at);
            } else if (byte == 0x07) {
                ++bells;
                ++at;
            } else if (byte < 0x20 || byte == 0x7f) {
                violation("raw control byte " + std::to_string(byte));
                ++at;
            } else {
                at = glyph(bytes, at);
            }
        }
    }

    // Rows and columns count from 1, as in cursor sequences, and are not range-checked. With 10
    // columns, row 2, column 3 is index 12.
    const std::string& cell(int row, int column) const {
        return cells_[static_cast<std::size_t>((row - 1) * columns_ + column - 1)];
    }
    // Compares glyphs only; cursor, attributes and modes may differ.
    bool sameCells(const TerminalPicture& other) const { return cells_ == other.cells_; }

    int cursorRow = 1;
    int cursorColumn = 1;
    bool cursorVisible = true;
    bool alternateScreen = false;
    bool autowrap = true;
    int bells = 0;
    std::string attributes;
    std::vector<std::string> violations;

private:
    void violation(std::string what) { violations.push_back(std::move(what)); }

    std::size_t sequence(std::string_view bytes, std::size_t at) {
        if (at + 1 >= bytes.size() || bytes[at + 1] != '[') {
            violation("escape without [");
            // Skips the escape alone, so the next byte is read again as ordinary input.
            return at + 1;
        }
        std::size_t end = at + 2;
        while (end < bytes.size() && (static_cast<unsigned char>(bytes[end]) < 0x40 ||
                                      static_cast<unsigned char>(bytes[end]) > 0x7e)) {
            ++end;
        }
        if (end >= bytes.size()) {
            violation("unfinished sequence");
            return bytes.size();
        }
        perform(std::string(bytes.substr(at + 2, end - at - 2)), bytes[end]);
        return end + 1;
    }

    static std::vector<int> numbers(const std::string& parameters) {
        std::vector<int> values;
        std::size_t start = 0;
        while (start <= parameters.size()) {
            // min() turns "not found" into the string's end, which also ends the loop. "5;" gives
            // 5 and 0, and an empty string gives one 0, so values[0] exists for perform().
            const std::size_t end = std::min(parameters.find(';', start), parameters.size());
            const std::string part = parameters.substr(start, end - start);
            values.push_back(part.empty() ? 0 : std::stoi(part));
            start = end + 1;
        }
        return values;
    }

    void perform(const std::string& parameters, char final) {
        pendingWrap_ = false;
        if (!parameters.empty() && parameters[0] == '?') {
            mode(parameters.substr(1), final);
            return;
        }
        const std::vector<int> values = numbers(parameters);
        // A missing or zero number means 1 for moves. 'J' reads values[0] itself, since 0 there is
        // a different kind of clear.
        const int first = values[0] == 0 ? 1 : values[0];
        switch (final) {
            case 'H': {
                const int column = values.size() > 1 && values[1] != 0 ? values[1] : 1;
                // The cursor still goes there, and put() then refuses any glyph written at that
                // place.
                if (first > rows_ || column > columns_) {
                    violation("cursor placed off the grid");
                }
                cursorRow = first;
                cursorColumn = column;
                break;
            }
            case 'C':
                cursorColumn = std::min(cursorColumn + first, columns_);
                break;
            case 'E':
                cursorRow = std::min(cursorRow + first, rows_);
                cursorColumn = 1;
                break;
            case 'J':
                if (values[0] != 2) {
                    violation("partial clear");
                }
                std::fill(cells_.begin(), cells_.end(), " ");
                break;
            case 'm':
                // Holds the last sequence's numbers only: "1;34" followed by "39" leaves "39".
                attributes = parameters;
                break;
            default:
                violation(std::string("unknown sequence ") + final);
        }
    }

    void mode(const std::string& number, char final) {
        const bool on = final == 'h';
        if (final != 'h' && final != 'l') {
            violation("unknown mode sequence");
        } else if (number == "25") {
            cursorVisible = on;
        } else if (number == "1049") {
            alternateScreen = on;
        } else if (number == "7") {
            autowrap = on;
        } else {
            violation("unknown mode " + number);
        }
    }

    std::size_t glyph(std::string_view bytes, std::size_t at) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        std::size_t length = 1;
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            // Three bytes is the longest form accepted; a lead byte of 0xf0 or more ends up as
            // broken UTF-8 below.
            length = 3;
        } else if (lead >= 0x80) {
            violation("broken UTF-8");
            return at + 1;
        }
        if (at + length > bytes.size()) {
            violation("cut UTF-8");
            return bytes.size();
        }
        for (std::size_t i = 1; i < length; ++i) {
            if ((static_cast<unsigned char>(bytes[at + i]) & 0xc0) != 0x80) {
                violation("broken UTF-8");
                // Only the lead byte is skipped, so an escape that interrupts a glyph is still
                // seen.
                return at + 1;
            }
        }
        // U+0080 to U+009F are encoded as 0xc2 followed by 0x80 to 0x9f.
        if (length == 2 && lead == 0xc2 && static_cast<unsigned char>(bytes[at + 1]) < 0xa0) {
            violation("C1 control");
        }
        put(std::string(bytes.substr(at, length)));
        return at + length;
    }

    void put(std::string text) {
        if (pendingWrap_ || cursorRow > rows_ || cursorColumn > columns_) {
            violation("glyph written past the edge");
            return;
        }
        cells_[static_cast<std::size_t>((cursorRow - 1) * columns_ + cursorColumn - 1)] =
            std::move(text);
        // The cursor stays on the last column after filling it. With 80 columns the 80th glyph
        // fits, and an 81st directly after it is a violation.
        if (cursorColumn == columns_) {
            pendingWrap_ = true;
        } else {
            ++cursorColumn;
        }
    }

    int rows_;
    int columns_;
    std::vector<std::string> cells_;
    bool pendingWrap_ = false;
};

}  // namespace dmm::testing
