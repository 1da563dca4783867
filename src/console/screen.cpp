/*
 * Applies character codes to a grid of cells and a cursor. write() passes each code to
 * writeCharacter(), which acts on control codes and stores the others through writeGlyph(). A
 * glyph in column 40 leaves the cursor at column 41, and the wrap, with any scroll, waits for the
 * next glyph. The public methods raise revision_ when they change cells or the cursor; the private
 * movement helpers rely on their caller for that.
 */
#include "console/screen.h"

#include <algorithm>
#include <utility>

#include "fault/failure.h"

namespace dmm {
namespace {

constexpr std::uint8_t bell = 7;
constexpr std::uint8_t tabCode = 9;
constexpr std::uint8_t lineFeed = 10;
constexpr std::uint8_t home = 11;
constexpr std::uint8_t formFeed = 12;
constexpr std::uint8_t carriageReturn = 13;
constexpr std::uint8_t cursorRight = 28;
constexpr std::uint8_t cursorLeft = 29;
constexpr std::uint8_t cursorUp = 30;
constexpr std::uint8_t cursorDown = 31;
constexpr int tabWidth = 8;

bool isTabStop(int column) {
    return (column - 1) % tabWidth == 0;
}

}  // namespace

Screen::Screen() {
    clear();
}

void Screen::clear() {
    ++revision_;
    for (auto& line : cells_) {
        line.fill(blank);
    }
    row_ = 1;
    column_ = 1;
}

void Screen::placeCursor(int row, int column) {
    if (row < 1 || row > rows || column < 1 || column > columns) {
        raiseFailure(FailureKind::illegalFunctionCall, "Console::placeCursor");
    }
    ++revision_;
    row_ = row;
    column_ = column;
}

// Unlike placeCursor(), this clamps instead of raising and accepts column 41, so a pending wrap
// survives being saved and put back.
void Screen::restoreCursor(int row, int column) {
    ++revision_;
    row_ = std::clamp(row, 1, rows);
    column_ = std::clamp(column, 1, pendingWrapColumn);
}

void Screen::write(std::string_view text) {
    for (const char character : text) {
        writeCharacter(static_cast<std::uint8_t>(character));
    }
}

void Screen::writeCharacter(std::uint8_t code) {
    // Raised before the effect is known: cursor-left at (1,1) counts too, so a new revision can
    // belong to an identical screen.
    ++revision_;
    switch (code) {
        case bell:
            ++beeps_;
            break;
        case tabCode:
            tab();
            break;
        // Either code ends a line by itself, so CR LF moves down two rows inside the window.
        case lineFeed:
        case carriageReturn:
            nextRow();
            break;
        case home:
            row_ = 1;
            column_ = 1;
            break;
        case formFeed:
            clear();
            break;
        case cursorRight:
            moveRight();
            break;
        case cursorLeft:
            moveLeft();
            break;
        case cursorUp:
            moveUp();
            break;
        case cursorDown:
            moveDown();
            break;
        default:
            writeGlyph(code);
            break;
    }
}

void Screen::writeGlyph(std::uint8_t code) {
    ++revision_;
    // Forty glyphs from column 1 of row 24 do not scroll; the forty-first does. A line end in its
    // place also moves on just once, so a full line leaves no empty row behind it.
    if (column_ == pendingWrapColumn) {
        nextRow();
    }
    cells_[static_cast<std::size_t>(row_ - 1)][static_cast<std::size_t>(column_ - 1)] = code;
    ++column_;
}

std::uint8_t Screen::cell(int row, int column) const {
    return cells_.at(static_cast<std::size_t>(row - 1)).at(static_cast<std::size_t>(column - 1));
}

std::string Screen::rowText(int row) const {
    const auto& line = cells_.at(static_cast<std::size_t>(row - 1));
    std::string text(line.size(), ' ');
    std::transform(line.begin(), line.end(), text.begin(),
                   [](std::uint8_t code) { return static_cast<char>(code); });
    return text;
}

int Screen::takeBeeps() {
    return std::exchange(beeps_, 0);
}

void Screen::nextRow() {
    column_ = 1;
    if (onStatusRow()) {
        return;
    }
    if (row_ == windowRows) {
        scrollWindow();
    } else {
        ++row_;
    }
}

void Screen::scrollWindow() {
    // Rows 2-24 move to 1-23. The forward copy reads each row before overwriting it, and the end
    // of the range leaves row 25 out.
    std::copy(cells_.begin() + 1, cells_.begin() + windowRows, cells_.begin());
    cells_[windowRows - 1].fill(blank);
    ++scrolls_;
}

// Overwrites cells with blanks, at least one. From column 3, six blanks lead to column 9; from
// column 33, eight lead to 41, a pending wrap; from 41, the first blank wraps and the tab ends at
// column 9.
void Screen::tab() {
    do {
        writeGlyph(blank);
    } while (!isTabStop(column_));
}

// Cursor movements never scroll: they stay inside the window, or on row 25 when there. A
// cursor waiting to wrap counts as standing in column 40.
void Screen::moveRight() {
    const int column = std::min(column_, columns);
    if (column < columns) {
        column_ = column + 1;
    } else if (!onStatusRow() && row_ < windowRows) {
        ++row_;
        column_ = 1;
    } else {
        column_ = columns;
    }
}

void Screen::moveLeft() {
    // From column 41 this leads to 39, since the pending wrap counts as column 40.
    const int column = std::min(column_, columns);
    if (column > 1) {
        column_ = column - 1;
    } else if (!onStatusRow() && row_ > 1) {
        --row_;
        column_ = columns;
    } else {
        column_ = 1;
    }
}

void Screen::moveUp() {
    column_ = std::min(column_, columns);
    if (row_ > 1) {
        --row_;
    }
}

void Screen::moveDown() {
    column_ = std::min(column_, columns);
    // This one test holds the cursor in place on both row 24 and row 25.
    if (row_ < windowRows) {
        ++row_;
    }
}

}  // namespace dmm
