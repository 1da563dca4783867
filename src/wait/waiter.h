// The one place where the logger waits.
//
// Every wait of the program (the key wait at the port prompt, the settle wait, the reply
// read, the input line, the untrapped report's key wait, a log write to a pipe or device
// that has no room) goes through Waiter::waitUntil.
// Before it blocks, the waiter runs the before-wait action (the console brings the terminal
// up to date); while it blocks, it collects from every watched source (keyboard bytes into
// the key queue, meter characters into the receive buffer), so nothing is lost whatever the
// program waits for; it runs the timers that are due (a frame of the display, a deferred
// data sync), whatever the wait is for; and a termination signal ends the wait at once with
// ProgramEnd. Its clock, now(), is the one monotonic clock those timers are set on.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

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
    // Its time has come: do the work (and so stop being due). Never raises.
    virtual void fire() = 0;

protected:
    WaitTimer() = default;
    WaitTimer(const WaitTimer&) = default;
    WaitTimer& operator=(const WaitTimer&) = default;
    ~WaitTimer() = default;
};

class Waiter {
public:
    virtual ~Waiter() = default;

    // The waiter's monotonic clock, which timers are set on.
    virtual Duration now() const = 0;

    void addTimer(WaitTimer& timer) {
        if (std::find(timers_.begin(), timers_.end(), &timer) == timers_.end()) {
            timers_.push_back(&timer);
        }
    }
    void removeTimer(WaitTimer& timer) { std::erase(timers_, &timer); }

    // How many times a wait has looked at every watched source; what a look found has been
    // collected. Lets a caller skip a look of its own that would find nothing newer.
    std::uint64_t looks() const { return looks_; }

    virtual void watch(WaitSource& source) = 0;
    virtual void unwatch(WaitSource& source) = 0;

    // Run before every blocking wait, e.g. drawing the screen.
    virtual void setBeforeWait(std::function<void()> action) = 0;
    // Run when the terminal's size has changed.
    virtual void setOnResize(std::function<void()> action) = 0;

    // Collects from every watched source that has something now, without blocking.
    virtual void collectReady() = 0;

    // Blocks until done() holds or `timeout` has passed (no timeout: no limit). Returns
    // done(). A termination signal raises ProgramEnd(128 + its number).
    virtual bool waitUntil(const std::function<bool()>& done, std::optional<Duration> timeout) = 0;

    // Sleeps for `duration`, collecting and drawing as any wait does.
    void pause(Duration duration) {
        waitUntil([] { return false; }, duration);
    }

protected:
    void countLook() { ++looks_; }

    // Fires every timer that is due at now(). By index, without a copy of the list: a timer
    // that goes while another fires is not called any more.
    void runDueTimers() {
        const Duration current = now();
        for (std::size_t i = 0; i < timers_.size(); ++i) {
            WaitTimer* timer = timers_[i];
            if (const auto due = timer->dueAt(); due && *due <= current) {
                timer->fire();
            }
        }
    }

    // The earlier of `deadline` and the time the next timer is due; nullopt: neither.
    std::optional<Duration> nextWakeUp(std::optional<Duration> deadline) const {
        std::optional<Duration> earliest = deadline;
        for (const WaitTimer* timer : timers_) {
            if (const auto due = timer->dueAt(); due && (!earliest || *due < *earliest)) {
                earliest = due;
            }
        }
        return earliest;
    }

private:
    std::vector<WaitTimer*> timers_;
    std::uint64_t looks_ = 0;
};

// A source watched for as long as this object lives, however the wait it serves ends.
class WatchedWhileAlive {
public:
    WatchedWhileAlive(Waiter& waiter, WaitSource& source) : waiter_(waiter), source_(source) {
        waiter_.watch(source_);
    }
    ~WatchedWhileAlive() { waiter_.unwatch(source_); }
    WatchedWhileAlive(const WatchedWhileAlive&) = delete;
    WatchedWhileAlive& operator=(const WatchedWhileAlive&) = delete;

private:
    Waiter& waiter_;
    WaitSource& source_;
};

// The waiter's two actions for as long as this object lives: set when it is made, cleared
// when it goes, so that the waiter never calls into a part that is gone.
class WaitActions {
public:
    WaitActions(Waiter& waiter, std::function<void()> beforeWait, std::function<void()> onResize)
        : waiter_(waiter) {
        waiter_.setBeforeWait(std::move(beforeWait));
        waiter_.setOnResize(std::move(onResize));
    }
    ~WaitActions() {
        waiter_.setOnResize({});
        waiter_.setBeforeWait({});
    }
    WaitActions(const WaitActions&) = delete;
    WaitActions& operator=(const WaitActions&) = delete;

private:
    Waiter& waiter_;
};

}  // namespace dmm
