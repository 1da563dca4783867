// The console wired to the waiter, for as long as this object lives: its keyboard watched,
// its frame timer run from every wait, a new terminal size told to it. The program wires its
// console so, and the tests that run a console over a waiter wire theirs with the same code.
#pragma once

#include "console/console.h"
#include "wait/waiter.h"

namespace dmm {

class ConsoleWiring {
public:
    ConsoleWiring(Waiter& waiter, Console& console)
        : keyboard_(waiter.watchWhileHeld(console.keyboard())),
          frames_(waiter.runWhileHeld(console.frameTimer())),
          resize_(waiter.resizeActionWhileHeld([&console] { console.terminalResized(); })) {}

private:
    WaitHold keyboard_;
    WaitHold frames_;
    WaitHold resize_;
};

}  // namespace dmm
