// The waiter on a POSIX system: one poll() over the watched descriptors and a self-pipe
// that the signal handlers write to.
//
// Owns the handlers of SIGWINCH and of every signal that would end the program from outside
// (SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, the real-time signals, ...), and ignores SIGPIPE
// and SIGXFSZ, so that a vanished terminal or peer, or a file-size limit, shows up as a
// failed write instead of killing the program before its log is closed. All of them are
// given back when it is destroyed. Only one PosixWaiter may exist at a time.
#pragma once

#include <poll.h>

#include <vector>

#include "wait/waiter.h"

namespace dmm {

class PosixWaiter final : public Waiter {
public:
    PosixWaiter();
    ~PosixWaiter() override;
    PosixWaiter(const PosixWaiter&) = delete;
    PosixWaiter& operator=(const PosixWaiter&) = delete;

    void watch(WaitSource& source) override;
    void unwatch(WaitSource& source) override;
    void setBeforeWait(std::function<void()> action) override;
    void setOnResize(std::function<void()> action) override;
    void collectReady() override;
    bool waitUntil(const std::function<bool()>& done, std::optional<Duration> timeout) override;

private:
    // Polls once for at most `timeoutMs` (-1: no limit) and handles what became ready.
    void pollOnce(int timeoutMs);
    void handleSignals();

    std::vector<int> ownedSignals_;  // handled or ignored; given back when destroyed
    std::vector<WaitSource*> sources_;
    // Kept between polls, so that a wait allocates nothing.
    std::vector<pollfd> polledDescriptors_;
    std::vector<WaitSource*> polledSources_;
    std::function<void()> beforeWait_;
    std::function<void()> onResize_;
};

}  // namespace dmm
