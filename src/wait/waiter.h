// The one place where the logger waits.
//
// Every wait of the program (the key wait at the port prompt, the settle wait, the reply
// read, the input line, the untrapped report's key wait) goes through Waiter::waitUntil.
// Before it blocks, the waiter runs the before-wait action (the console brings the terminal
// up to date); while it blocks, it collects from every watched source (keyboard bytes into
// the key queue, meter characters into the receive buffer), so nothing is lost whatever the
// program waits for; and a termination signal ends the wait at once with ProgramEnd.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace dmm {

using Duration = std::chrono::nanoseconds;

// Something the waiter watches: a descriptor that becomes readable, and the work of taking
// what arrived. collect() must take everything there is (or mark the source ended, after
// which waitDescriptor() is negative), so that a readable descriptor never spins the wait.
class WaitSource {
public:
    // The descriptor to watch; negative while there is nothing to watch.
    virtual int waitDescriptor() const = 0;
    // The descriptor is readable, hung up or in error: take what is there, never block.
    virtual void collect() = 0;

protected:
    WaitSource() = default;
    WaitSource(const WaitSource&) = default;
    WaitSource& operator=(const WaitSource&) = default;
    ~WaitSource() = default;
};

class Waiter {
public:
    virtual ~Waiter() = default;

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
