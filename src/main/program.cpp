#include "main/program.h"

#include "console/terminal.h"
#include "fault/exit_status.h"
#include "fault/failure.h"

namespace dmm {

Program::Program(const Devices& devices)
    : console_(devices.terminal, devices.waiter),
      consoleWiring_(devices.waiter, console_),
      jobControl_(devices.waiter.jobControlWhileHeld(
          [this, &terminal = devices.terminal] {
              log_.writeHeldBlocks();  // a stopped logger waits for a person
              terminal.giveBack();
          },
          [&terminal = devices.terminal] { terminal.takeBack(); })),
      clock_(devices.timeSource),
      link_(devices.serialPort, devices.waiter),
      log_(devices.fileSystem, devices.waiter, devices.driveDirectory),
      syncs_(devices.waiter.runWhileHeld(log_.syncTimer())),
      screens_({console_, devices.waiter, trap_, log_, link_}, state_.keyString),
      sequence_({console_, devices.waiter, clock_, link_, log_, trap_}, state_) {}

int Program::run() {
    try {
        try {
            console_.open();
            trap_.runWithRecovery([this] { sequence_.runFromTop(); }, screens_);
            return ExitStatus::normalEnd;
        } catch (const Failure& failure) {
            screens_.reportUntrappedFailure(failure);
        }
    } catch (const ProgramEnd& end) {
        return closeAfterEnd(end);
    }
}

// A signal or a break ends the program wherever it was: the readings already shown still
// reach the disk. A log that cannot take them fails as at the normal end, in the untrapped
// failure report; after a signal neither the log (a pipe or device without room) nor the
// report waits.
int Program::closeAfterEnd(const ProgramEnd& end) {
    const bool fromOutside = end.cause() == ProgramEnd::Cause::fromOutside;
    try {
        try {
            log_.close(fromOutside ? RoomWait::none : RoomWait::upToDeviceTimeout);
        } catch (const Failure& failure) {
            screens_.reportUntrappedFailure(
                failure, fromOutside ? ReportEnding::atOnce : ReportEnding::keyWaitAtATerminal);
        }
    } catch (const ProgramEnd& reported) {
        return reported.exitStatus();
    }
    link_.close();
    try {
        console_.refresh();
    } catch (const ProgramEnd&) {
        // A second signal while the display was waited for: the end is not drawn.
    }
    return end.exitStatus();
}

}  // namespace dmm
