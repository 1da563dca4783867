// The console: the 40 x 25 text screen and the keyboard that the logger's screens are laid
// out for.
//
// The console keeps the screen as a model of cells with a cursor (Screen) and draws it on
// the real terminal through the glyph table, sending only the cells that changed since the
// last drawing. It offers the waiter two parts to run: the keyboard, a source whose bytes
// are decoded into keys (one character, or 0 and a scan code for an extended key) that wait
// in a type-ahead queue for pollKey, waitKey and inputLine; and the frame timer, which draws
// the screen when it has changed, at most once per frame and never more than a frame late.
// A wait for a key draws at once. A display that is behind is waited for through the
// waiter's room wait, up to slowDisplayWait per frame; one that stalls loses the frame and
// is not waited for again until it takes output.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/print_channel.h"
#include "wait/waiter.h"

namespace dmm {

class Terminal;

class Console final : public ConsoleTarget, private WaitSource, private WaitTimer {
public:
    static constexpr int rows = 25;
    static constexpr int columns = 40;
    // A 60 Hz display shows no more.
    static constexpr std::chrono::milliseconds frameInterval{16};
    // The longest a frame waits for a display that takes no output.
    static constexpr std::chrono::milliseconds slowDisplayWait{200};

    Console(Terminal& terminal, Waiter& waiter);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // The 40-column screen, blank, cursor at (1,1). Once per program.
    void open();
    // Blanks all 25 rows; cursor to (1,1).
    void clear();
    // Row 1-25, column 1-40; anything else raises 5 "Illegal function call".
    void placeCursor(int row, int column);
    // Each character by the writing rules (control codes 7, 9-13, 28-31; glyphs otherwise).
    void write(std::string_view text) override;
    int column() const override;
    int width() const override;
    int row() const;
    void beep();

    // Never waits: one key from the type-ahead queue, "" when none waits. Polls the
    // terminal itself only when the waiter has made no poll since the last pollKey.
    std::string pollKey();
    // Waits for one key (not echoed). Raises 62 "Input past end" when the input has ended
    // and no key is left.
    std::string waitKey();
    // Drops every key that waits.
    void discardTypeAhead();
    // The edited input line: the prompt and "? ", ended by Enter; returns the typed item.
    std::string inputLine(std::string_view prompt);

    // Neither standard input nor standard output is redirected.
    bool interactive() const;

    // The text of a row (1-25) as 40 character codes, for checks.
    std::string rowText(int row) const;
    // Brings the terminal up to date now. Waits for a key do this by themselves.
    void refresh();
    // The terminal has a new size: the next refresh repaints it whole, fitted to that size.
    void terminalResized();

    // For the waiter to watch and to run.
    WaitSource& keyboard() { return *this; }
    WaitTimer& frameTimer() { return *this; }

private:
    struct State;
    class LineEcho;
    int waitDescriptor() const override;
    void collect() override;
    std::optional<Duration> dueAt() const override;
    void fire() override;
    bool displayBehind() const;
    void sendToDisplay(std::string_view bytes);
    std::string nextKey(std::string_view location);
    std::string editLine();
    [[noreturn]] void endAtBreak();

    Terminal& terminal_;
    Waiter& waiter_;
    std::unique_ptr<State> state_;
};

}  // namespace dmm
