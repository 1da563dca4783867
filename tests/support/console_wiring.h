// The console wired to a waiter as the program wires it: its keyboard watched, its frame
// timer run, a new terminal size told.
#pragma once

#include "console/console.h"
#include "wait/waiter.h"

namespace dmm::testing {

class ConsoleWiring {
public:
    ConsoleWiring(Waiter& waiter, Console& console)
        : keyboard_(waiter, console.keyboard()),
          frames_(waiter, console.frameTimer()),
          resize_(waiter, [&console] { console.terminalResized(); }) {}

private:
    WatchedWhileAlive keyboard_;
    TimedWhileAlive frames_;
    ResizeAction resize_;
};

}  // namespace dmm::testing
