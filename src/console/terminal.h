// The terminal as the console sees it: bytes in from the keyboard, bytes out to the display.
//
// The console never touches a descriptor or a terminal setting itself; it reads what input
// has arrived, writes its drawing as far as the display takes it (waiting for room through
// the waiter), and asks the size. PosixTerminal is the real one; tests use a fake that
// records the output and scripts the input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "wait/waiter.h"

namespace dmm {

struct TerminalSize {
    int rows = 24;
    int columns = 80;
    friend bool operator==(const TerminalSize&, const TerminalSize&) = default;
};

class Terminal {
public:
    virtual ~Terminal() = default;

    // The descriptor the waiter watches for input; negative once the input has ended.
    virtual int inputDescriptor() const = 0;
    // Appends every input byte that has arrived, without blocking. Notices the end of the
    // input (end of file, hang-up), after which inputEnded() holds.
    virtual void readAvailable(std::string& bytes) = 0;
    virtual bool inputEnded() const = 0;

    // Writes as much of `bytes` as the display takes now, without blocking; returns how
    // many it took.
    virtual std::size_t writeSome(std::string_view bytes) = 0;
    // The descriptor that the waiter watches for room on the display; negative once lost.
    virtual int outputDescriptor() const = 0;
    // The display has gone: nothing will reach it any more.
    virtual bool outputLost() const = 0;
    // Rows and columns of the display; 24 x 80 when it cannot be told.
    virtual TerminalSize size() const = 0;

    virtual bool inputIsTerminal() const = 0;
    virtual bool outputIsTerminal() const = 0;

    // A monotonic time, for the pause that tells a lone Esc from the start of a key sequence.
    virtual Duration now() const = 0;

    // For a stop of the program (job control): gives the terminal back as it was before the
    // program, and takes it again once the program goes on.
    virtual void giveBack() = 0;
    virtual void takeBack() = 0;
};

}  // namespace dmm
