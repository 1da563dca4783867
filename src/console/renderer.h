// The renderer: turns the screen model into the bytes that show it on a terminal.
//
// It keeps a copy of what the terminal shows (the drawn copy) and, for each frame, sends
// only the runs of cells that differ from the screen model (the wanted copy), with the
// shortest cursor movement between runs, as one string of bytes for one write. A frame after
// invalidate() or a change of the terminal's size repaints everything: attributes (light
// grey on black), a clear, and every cell that is not blank. The 40 x 25 screen sits at the
// terminal's top left; a smaller terminal shows what fits and nothing is written past its
// edge. The output holds only the renderer's own escape sequences, glyph bytes and the bell.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "console/screen.h"
#include "console/terminal.h"

namespace dmm {

class Renderer {
public:
    Renderer();

    // The next frame repaints the whole terminal.
    void invalidate() { valid_ = false; }

    // The bytes that bring the terminal from the drawn copy to `screen`, with the cursor
    // shown at the screen's cursor or hidden, and one bell if `beeps` is positive. The drawn
    // copy then counts as shown. Empty when nothing changed.
    std::string render(const Screen& screen, TerminalSize size, bool showCursor, int beeps);

private:
    void startRepaint(std::string& out, TerminalSize size);
    void renderRow(std::string& out, const Screen& screen, int row, int visibleColumns);
    void moveTo(std::string& out, int row, int column);
    void putGlyph(std::string& out, std::uint8_t code, int row, int column);
    void placeCursor(std::string& out, const Screen& screen, bool show, TerminalSize visible);

    std::array<std::array<std::uint8_t, Screen::columns>, Screen::rows> drawn_{};
    bool valid_ = false;
    TerminalSize size_;
    // Where the terminal's cursor stands; 0 when unknown.
    int terminalRow_ = 0;
    int terminalColumn_ = 0;
    // Whether the terminal shows its cursor; unknown after a repaint.
    enum class CursorState { unknown, shown, hidden } cursorState_ = CursorState::unknown;
};

}  // namespace dmm
