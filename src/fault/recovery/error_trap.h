// The error trap: where a raised failure goes.
//
// The main sequence arms the serial failure screen before each operation on the meter link
// and the disk error screen before each operation on the log. A failure raised while a
// screen is armed, and no error screen is in progress, is shown on that screen; when the
// operator has pressed Enter, the main sequence starts again from its top with every
// variable kept. Any other failure goes to the untrapped failure report, which ends the
// program; so does inputPastEnd (62) wherever it is raised, since an input that has ended
// can answer no screen. An armed screen stays armed until the next arming: neither a
// failure, a screen nor a restart changes it.
#pragma once

#include <functional>

namespace dmm {

class Failure;

enum class ArmedScreen { none, disk, serial };

// What the trap hands failures to.
class FailureHandlers {
public:
    virtual void showDiskErrorScreen(const Failure& failure) = 0;
    virtual void showSerialFailureScreen(const Failure& failure) = 0;
    // Writes the untrapped failure report and ends the program (raises ProgramEnd).
    [[noreturn]] virtual void reportUntrappedFailure(const Failure& failure) = 0;

protected:
    FailureHandlers() = default;
    FailureHandlers(const FailureHandlers&) = default;
    FailureHandlers& operator=(const FailureHandlers&) = default;
    ~FailureHandlers() = default;
};

class ErrorTrap {
public:
    void armSerialScreen() { armedScreen_ = ArmedScreen::serial; }
    void armDiskScreen() { armedScreen_ = ArmedScreen::disk; }
    void disarm() { armedScreen_ = ArmedScreen::none; }

    ArmedScreen armedScreen() const { return armedScreen_; }
    bool inErrorScreen() const { return inErrorScreen_; }

    // Runs `runFromTop` until it returns, restarting it after every error screen.
    void runWithRecovery(const std::function<void()>& runFromTop, FailureHandlers& handlers);

private:
    void showArmedScreen(const Failure& failure, FailureHandlers& handlers);

    ArmedScreen armedScreen_ = ArmedScreen::none;
    bool inErrorScreen_ = false;
};

}  // namespace dmm
