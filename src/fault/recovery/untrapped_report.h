// The untrapped failure report: what happens to a failure that no error screen takes.
//
// It writes the failure's message and the operation that raised it at the cursor, switches
// the error trap off, closes the log (writing its buffered readings) and the meter link, and
// ends the program with exit status 255. At a terminal it first waits for a key, so that the
// operator can read the report; with input or output redirected it ends at once.
#pragma once

#include <cstdint>
#include <string>

namespace dmm {

class Console;
class ErrorTrap;
class Failure;
class MeterLink;
class ReadingLog;
class Waiter;

// What the report closes and where it writes.
struct ReportTargets {
    Console& console;
    Waiter& waiter;
    ErrorTrap& trap;
    ReadingLog& log;
    MeterLink& link;
};

// The report's text: the message, " in " and the operation that raised the failure.
std::string failureReportText(const Failure& failure);

// The report line: CR LF, the report's text, CR LF.
void writeFailureReport(Console& console, const Failure& failure);

// How the report ends: at a terminal with the key wait, or at once whatever the console is
// (the program was told to end from outside, and nobody may be there to press a key).
enum class ReportEnding : std::uint8_t { keyWaitAtATerminal, atOnce };

[[noreturn]] void reportUntrappedFailure(const Failure& failure, const ReportTargets& targets,
                                         ReportEnding ending = ReportEnding::keyWaitAtATerminal);

}  // namespace dmm
