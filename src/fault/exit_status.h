// The program's exit statuses, in one place: every status it can end with is named here.
#pragma once

namespace dmm {

struct ExitStatus {
    // The readings stopped (Q, q or the last reading) and the operator pressed Enter.
    static constexpr int normalEnd = 0;
    // Ctrl-C or Ctrl-Break at an input line: "*Break*".
    static constexpr int breakAtInput = 130;
    // A failure that no error screen covers, after its report; also an exception that escaped.
    static constexpr int untrappedFailure = 255;

    // A signal from outside (SIGTERM, SIGHUP, SIGINT, ...) ended the program, as a shell
    // counts it.
    static constexpr int endedBySignal(int signalNumber) { return 128 + signalNumber; }
};

}  // namespace dmm
