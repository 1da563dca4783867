// The waiter on a POSIX system: one ppoll() over the watched descriptors and a self-pipe
// that the signal handlers write to.
//
// Owns the handlers of SIGWINCH and of every signal that would end the program from outside
// (SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, the real-time signals, ...), and ignores SIGPIPE
// and SIGXFSZ, so that a vanished terminal or peer, or a file-size limit, shows up as a
// failed write instead of killing the program before its log is closed. It also handles job
// control: SIGTSTP (a `kill -TSTP` or a shell's suspend; the keyboard sends none in raw mode)
// runs the before-stop action, stops the program and, once it goes on, the after-continue
// action and the resize action, so the terminal is taken again and repainted; a SIGCONT after
// a stop it did not see coming (SIGSTOP) does the same. Its clock stands still while the
// program is stopped, so the time stopped does not count towards a wait's timeout and what
// arrived meanwhile is still in time. All of them are given back when it is destroyed. Only
// one PosixWaiter may exist at a time.
#pragma once

#include <poll.h>
#include <optional>
#include <vector>

#include "wait/waiter.h"

namespace dmm {

class PosixWaiter final : public Waiter {
public:
    PosixWaiter();
    ~PosixWaiter() override;
    PosixWaiter(const PosixWaiter&) = delete;
    PosixWaiter& operator=(const PosixWaiter&) = delete;

    Duration now() const override;

private:
    struct NotedSignals;
    void pollOnce(std::optional<Duration> timeout) override;
    void handleSignals();
    void stopForJobControl(NotedSignals& noted);

    std::vector<int> ownedSignals_;  // handled or ignored; given back when destroyed
    // Kept between polls, so that a wait allocates nothing.
    std::vector<pollfd> polledDescriptors_;
    std::vector<WaitSource*> polledSources_;
    // How long the program has stood stopped by job control, all told.
    Duration timeStopped_{};
};

}  // namespace dmm
