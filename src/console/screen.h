// The console's screen as a model: 25 rows of 40 cells of 8-bit character codes and a cursor.
//
// Writing follows the console's rules: a few control codes move the cursor, clear or beep,
// every other code is a glyph put at the cursor. Rows 1-24 are the window that line ends
// and wraps scroll; row 25 stands apart and never scrolls: a line end or a wrap on row 25
// returns to its own column 1, so text written there overwrites the row from its start.
// The model knows nothing of terminals; the renderer draws it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace dmm {

class Screen {
public:
    static constexpr int rows = 25;
    static constexpr int columns = 40;
    static constexpr int windowRows = 24;
    // The column of a cursor that waits to wrap after a glyph in column 40.
    static constexpr int pendingWrapColumn = columns + 1;
    static constexpr std::uint8_t blank = ' ';

    Screen();

    // Blanks all 25 rows; cursor to (1,1).
    void clear();
    // Row 1-25, column 1-40; anything else raises 5 "Illegal function call".
    void placeCursor(int row, int column);
    // Puts the cursor back where the screen once had it (row 1-25, column 1-41), for an
    // editor that redraws its text.
    void restoreCursor(int row, int column);
    // Each character by the writing rules.
    void write(std::string_view text);
    void writeCharacter(std::uint8_t code);
    // Puts `code` as a glyph at the cursor whatever it is (wrapping first at column 41).
    void writeGlyph(std::uint8_t code);

    int row() const { return row_; }
    int column() const { return column_; }
    std::uint8_t cell(int row, int column) const;
    // The 40 cells of `row` (1-25), for comparing whole rows.
    const std::array<std::uint8_t, columns>& rowCells(int row) const {
        return cells_[static_cast<std::size_t>(row - 1)];
    }
    // The 40 codes of row 1-25.
    std::string rowText(int row) const;

    // Beeps that writing asked for since the last call.
    int takeBeeps();
    // How many times the window has scrolled; lets an editor follow text that moved up.
    long scrollCount() const { return scrolls_; }
    // Rises with every change of a cell, the cursor or the beeps: tells a drawn copy that is
    // behind from one that is not, without comparing cells.
    std::uint64_t revision() const { return revision_; }

private:
    void nextRow();
    void scrollWindow();
    void tab();
    void moveRight();
    void moveLeft();
    void moveUp();
    void moveDown();
    bool onStatusRow() const { return row_ > windowRows; }

    std::array<std::array<std::uint8_t, columns>, rows> cells_{};
    int row_ = 1;
    int column_ = 1;
    int beeps_ = 0;
    long scrolls_ = 0;
    std::uint64_t revision_ = 0;
};

}  // namespace dmm
