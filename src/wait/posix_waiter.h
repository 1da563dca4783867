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
// a stop it did not see coming (SIGSTOP) does the same. The time stopped does not count
// towards a wait's timeout, so what arrived meanwhile is still in time. All of them are given back
// when it is destroyed. Only one PosixWaiter may exist at a time.
#pragma once

#include <poll.h>
#include <time.h>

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
    Duration now() const override;
    void collectReady() override;
    bool waitUntil(const std::function<bool()>& done, std::optional<Duration> timeout) override;

    // Run before the program stops, and once it goes on after a stop.
    void setJobControl(std::function<void()> beforeStop, std::function<void()> afterContinue);

private:
    struct NotedSignals;
    // Polls once for at most `timeout` (null: no limit) and handles what became ready.
    void pollOnce(const timespec* timeout);
    void handleSignals();
    void stopForJobControl(NotedSignals& noted);

    std::vector<int> ownedSignals_;  // handled or ignored; given back when destroyed
    std::vector<WaitSource*> sources_;
    // Kept between polls, so that a wait allocates nothing.
    std::vector<pollfd> polledDescriptors_;
    std::vector<WaitSource*> polledSources_;
    std::function<void()> beforeWait_;
    std::function<void()> onResize_;
    // How long the program has stood stopped by job control, all told.
    Duration timeStopped_{};
    std::function<void()> beforeStop_;
    std::function<void()> afterContinue_;
};

// The waiter's job-control actions for as long as this object lives.
class JobControlActions {
public:
    JobControlActions(PosixWaiter& waiter, std::function<void()> beforeStop,
                      std::function<void()> afterContinue)
        : waiter_(waiter) {
        waiter_.setJobControl(std::move(beforeStop), std::move(afterContinue));
    }
    ~JobControlActions() { waiter_.setJobControl({}, {}); }
    JobControlActions(const JobControlActions&) = delete;
    JobControlActions& operator=(const JobControlActions&) = delete;

private:
    PosixWaiter& waiter_;
};

}  // namespace dmm
