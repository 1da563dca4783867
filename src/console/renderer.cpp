/*
 * Turns the difference between a screen model and a remembered copy of the terminal into one
 * string of escape sequences and glyph bytes. The cursor is placed after all rows, because drawing
 * moves it. The copy, the assumed cursor position and the cursor's visibility change as bytes are
 * appended, not when they are sent. Each string must therefore reach the terminal whole and in
 * order, or invalidate() must come before the next frame.
 */
#include "console/renderer.h"

#include <algorithm>
#include <cstddef>

#include "console/glyphs.h"

namespace dmm {
namespace {

// The colours come before the clear because many terminals erase with the current background; the
// explicit home is needed because a clear alone does not move the cursor.
constexpr std::string_view repaintStart = "\x1b[0;37;40m\x1b[H\x1b[2J";
constexpr std::string_view showCursorSequence = "\x1b[?25h";
constexpr std::string_view hideCursorSequence = "\x1b[?25l";
constexpr std::string_view bellByte = "\a";

std::size_t index(int oneBased) {
    return static_cast<std::size_t>(oneBased - 1);
}

std::string cursorPosition(int row, int column) {
    if (row == 1 && column == 1) {
        return "\x1b[H";
    }
    if (column == 1) {
        return "\x1b[" + std::to_string(row) + "H";
    }
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

std::string cursorForward(int count) {
    return count == 1 ? std::string("\x1b[C") : "\x1b[" + std::to_string(count) + "C";
}

}  // namespace

Renderer::Renderer() {
    for (auto& line : drawn_) {
        line.fill(Screen::blank);
    }
}

std::string Renderer::render(const Screen& screen, TerminalSize size, bool showCursor, int beeps) {
    std::string out;
    // A new size needs a repaint even for an unchanged model: a larger terminal can uncover cells
    // that were never sent, and putGlyph() uses size_ to decide where the position becomes
    // unknown.
    if (!valid_ || size != size_) {
        startRepaint(out, size);
    }
    const TerminalSize visible{std::clamp(size.rows, 0, Screen::rows),
                               std::clamp(size.columns, 0, Screen::columns)};
    for (int row = 1; row <= visible.rows; ++row) {
        renderRow(out, screen, row, visible.columns);
    }
    placeCursor(out, screen, showCursor, visible);
    if (beeps > 0) {
        out += bellByte;
    }
    return out;
}

void Renderer::startRepaint(std::string& out, TerminalSize size) {
    out += repaintStart;
    for (auto& line : drawn_) {
        line.fill(Screen::blank);
    }
    valid_ = true;
    size_ = size;
    terminalRow_ = 1;
    terminalColumn_ = 1;
    cursorState_ = CursorState::unknown;
}

// Sends each run of changed cells; an unchanged gap inside the row is either rewritten or
// skipped with a cursor movement, whichever takes fewer bytes.
void Renderer::renderRow(std::string& out, const Screen& screen, int row, int visibleColumns) {
    auto& drawnLine = drawn_[index(row)];
    // Most rows are unchanged between two frames: one comparison settles them.
    if (screen.rowCells(row) == drawnLine) {
        return;
    }
    auto changed = [&](int column) { return screen.cell(row, column) != drawnLine[index(column)]; };
    int column = 1;
    while (column <= visibleColumns && !changed(column)) {
        ++column;
    }
    if (column > visibleColumns) {
        return;
    }
    moveTo(out, row, column);
    while (column <= visibleColumns) {
        putGlyph(out, screen.cell(row, column), row, column);
        ++column;
        int next = column;
        while (next <= visibleColumns && !changed(next)) {
            ++next;
        }
        if (next > visibleColumns) {
            return;
        }
        // With one-byte glyphs, a gap of four costs four bytes, the same as ESC [4C, so it is
        // rewritten; a gap of five costs five against four and is skipped. A rewritten gap passes
        // through putGlyph() like changed cells.
        std::size_t gapBytes = 0;
        for (int gap = column; gap < next; ++gap) {
            gapBytes += glyphBytes(screen.cell(row, gap)).size();
        }
        if (next > column && cursorForward(next - column).size() < gapBytes) {
            moveTo(out, row, next);
            column = next;
        }
    }
}

void Renderer::moveTo(std::string& out, int row, int column) {
    if (terminalRow_ == row && terminalColumn_ == column) {
        return;
    }
    std::string move = cursorPosition(row, column);
    // From (3,5) to (3,8), ESC [3C takes four bytes and ESC [3;8H six, so the relative move wins.
    // A move to the left keeps the absolute form.
    if (terminalRow_ == row && terminalColumn_ != 0 && column > terminalColumn_) {
        std::string forward = cursorForward(column - terminalColumn_);
        if (forward.size() < move.size()) {
            move = std::move(forward);
        }
    } else if (terminalRow_ != 0 && row == terminalRow_ + 1 && column == 1) {
        // The test for 0 keeps an unknown position from passing as the row above row 1.
        move = "\x1b[E";
    }
    out += move;
    terminalRow_ = row;
    terminalColumn_ = column;
}

void Renderer::putGlyph(std::string& out, std::uint8_t code, int row, int column) {
    out += glyphBytes(code);
    drawn_[index(row)][index(column)] = code;
    // At the terminal's last column the cursor may wait to wrap or stay put: unknown.
    if (column >= size_.columns) {
        terminalRow_ = 0;
        terminalColumn_ = 0;
    } else {
        // This counts on each glyph filling exactly one terminal column.
        terminalColumn_ = column + 1;
    }
}

void Renderer::placeCursor(std::string& out, const Screen& screen, bool show,
                           TerminalSize visible) {
    // A cursor waiting to wrap stands in column 41, which has no cell, so column 40 stands in for
    // it.
    const int column = std::min(screen.column(), Screen::columns);
    const bool canShow = show && screen.row() <= visible.rows && column <= visible.columns;
    if (canShow) {
        moveTo(out, screen.row(), column);
        if (cursorState_ != CursorState::shown) {
            out += showCursorSequence;
            cursorState_ = CursorState::shown;
        }
    } else if (cursorState_ != CursorState::hidden) {
        out += hideCursorSequence;
        cursorState_ = CursorState::hidden;
    }
}

}  // namespace dmm
