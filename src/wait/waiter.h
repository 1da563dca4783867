// The one place where the logger waits.
//
// Every wait of the program (the key wait at the port prompt, the settle wait, the reply
// read, the input line, the untrapped report's key wait) goes through Waiter::waitUntil,
// whose loop is written once, in this class; a write to a log, a meter line or a display
// that has no room waits through its waitForRoom, the one room wait. While it waits it
// collects from every watched source (keyboard bytes into the key queue, meter characters
// into the receive buffer), so nothing is lost whatever the program waits for; it runs the
// timers that are due (a frame of the display, a deferred data sync), whatever the wait is
// for; and a termination signal ends the wait at once with ProgramEnd. Its clock, now(), is
// the one monotonic clock those timers are set on.
//
// Below the loop is a seam of two calls, now() and pollOnce(): the POSIX layer supplies a
// ppoll() over the watched descriptors and its signal self-pipe, a test fake a scripted
// world, so that tests run the loop that ships. (The fake also hears, through waitBegins(),
// where each wait begins; the POSIX layer has no use for it.)
//
// Two waits stay outside it, both bounded, both where a wait of the loop must not run (it
// would run timers and may raise ProgramEnd): the serial port's drain in a closing that never
// raises (at most MeterLink::drainLimit), and the terminal's give-back and take-over
// sequences (at the end, and inside the job-control stop itself).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "scope/on_scope_exit.h"

namespace dmm {

using Duration = std::chrono::nanoseconds;

// What a source's descriptor is watched for: something to read, or room to write.
enum class WaitEvent : std::uint8_t { readable, writable };

// Something the waiter watches: a descriptor that becomes readable (or writable), and the
// work of taking what arrived. collect() must take everything there is (or mark the source
// ended or served, after which waitDescriptor() is negative), so that a ready descriptor never
// spins the wait.
class WaitSource {
public:
    // The descriptor to watch; negative while there is nothing to watch.
    virtual int waitDescriptor() const = 0;
    virtual WaitEvent waitEvent() const { return WaitEvent::readable; }
    // The descriptor is ready, hung up or in error: take what is there, never block.
    virtual void collect() = 0;

protected:
    WaitSource() = default;
    WaitSource(const WaitSource&) = default;
    WaitSource& operator=(const WaitSource&) = default;
    ~WaitSource() = default;
};

// Something the waiter runs from any wait once its time has come.
class WaitTimer {
public:
    // When it is next due on the waiter's clock; nullopt while it has nothing to do.
    virtual std::optional<Duration> dueAt() const = 0;
    // Its time has come: do the work (and so stop being due). Raises nothing but the
    // ProgramEnd of a wait it makes itself.
    virtual void fire() = 0;

protected:
    WaitTimer() = default;
    WaitTimer(const WaitTimer&) = default;
    WaitTimer& operator=(const WaitTimer&) = default;
    ~WaitTimer() = default;
};

// What the waiter holds for as long as this object lives (a watched source, a timer, the
// resize action, the job-control actions): let go however the scope that keeps it ends, so
// that the waiter never calls into a part that is gone.
using WaitHold = OnScopeExit<std::function<void()>>;

class Waiter {
public:
    Waiter() = default;
    virtual ~Waiter() = default;
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

    // The waiter's monotonic clock, which timers are set on.
    virtual Duration now() const = 0;

    void watch(WaitSource& source) { addOnce(sources_, source); }
    void unwatch(WaitSource& source) { std::erase(sources_, &source); }
    void addTimer(WaitTimer& timer) { addOnce(timers_, timer); }
    void removeTimer(WaitTimer& timer) { std::erase(timers_, &timer); }

    // Run when the terminal's size has changed.
    void setOnResize(std::function<void()> action) { onResize_ = std::move(action); }
    // Run before the program stops for job control, and once it goes on after a stop.
    void setJobControl(std::function<void()> beforeStop, std::function<void()> afterContinue) {
        beforeStop_ = std::move(beforeStop);
        afterContinue_ = std::move(afterContinue);
    }

    // Each of the above for as long as the hold it returns lives.
    [[nodiscard]] WaitHold watchWhileHeld(WaitSource& source) {
        watch(source);
        return WaitHold([this, &source] { unwatch(source); });
    }
    [[nodiscard]] WaitHold runWhileHeld(WaitTimer& timer) {
        addTimer(timer);
        return WaitHold([this, &timer] { removeTimer(timer); });
    }
    [[nodiscard]] WaitHold resizeActionWhileHeld(std::function<void()> action) {
        setOnResize(std::move(action));
        return WaitHold([this] { setOnResize({}); });
    }
    [[nodiscard]] WaitHold jobControlWhileHeld(std::function<void()> beforeStop,
                                               std::function<void()> afterContinue) {
        setJobControl(std::move(beforeStop), std::move(afterContinue));
        return WaitHold([this] { setJobControl({}, {}); });
    }

    // How many polls of the watched sources have been made; what a poll found has been
    // collected. Lets a caller skip a poll of its own that would find nothing newer.
    std::uint64_t polls() const { return polls_; }

    // Collects from every watched source that has something now, without blocking.
    void collectReady() { pollOnce(Duration::zero()); }

    // Blocks until done() holds or `timeout` has passed (no timeout: no limit). Returns
    // done(). A termination signal raises ProgramEnd(128 + its number).
    bool waitUntil(const std::function<bool()>& done, std::optional<Duration> timeout);

    // Sleeps for `duration`, collecting and running timers as any wait does.
    void pause(Duration duration) {
        waitUntil([] { return false; }, duration);
    }

    // The one wait for room in a pipe, a device or a display: `descriptor` is watched for
    // room, and each time it has some, write() tries again; returns true as soon as write()
    // does (it took bytes, or failed for good), false when `limit` passes without.
    bool waitForRoom(int descriptor, const std::function<bool()>& write, Duration limit);

protected:
    // One poll of the watched sources and the signals: blocks for at most `timeout` (no
    // timeout: no limit) until one of them is ready, collects from every source that is, runs
    // the actions of the signals that came and raises ProgramEnd for one that ends the program.
    // Calls countPoll() once.
    virtual void pollOnce(std::optional<Duration> timeout) = 0;

    // Called as each wait begins, before its first poll. A scripted world uses it to let that
    // poll find at once what was put in place before the wait, as a real poll finds a ready
    // descriptor.
    virtual void waitBegins() {}

    const std::vector<WaitSource*>& sources() const { return sources_; }
    void countPoll() { ++polls_; }
    void resized() const { runIfSet(onResize_); }
    void beforeStop() const { runIfSet(beforeStop_); }
    void afterContinue() const { runIfSet(afterContinue_); }

private:
    template <typename Part>
    static void addOnce(std::vector<Part*>& parts, Part& part) {
        if (std::find(parts.begin(), parts.end(), &part) == parts.end()) {
            parts.push_back(&part);
        }
    }
    static void runIfSet(const std::function<void()>& action) {
        if (action) {
            action();
        }
    }

    void runDueTimers();
    std::optional<Duration> nextWakeUp(std::optional<Duration> deadline) const;

    std::vector<WaitSource*> sources_;
    std::vector<WaitTimer*> timers_;
    std::function<void()> onResize_;
    std::function<void()> beforeStop_;
    std::function<void()> afterContinue_;
    std::uint64_t polls_ = 0;
};

}  // namespace dmm
