// A waiter for tests: the loop that ships, over a scripted world instead of ppoll().
//
// A poll that blocks calls `advance` with the time it may last (nullopt: no limit). The world
// does one step (delivers bytes to a fake device, moves a fake clock) and says how much time
// that step took, or nullopt when nothing more will ever happen, in which case the poll
// sleeps its whole timeout. Then the poll collects from every watched source, as the real one
// does when descriptors become ready. What a test put into a fake device before a wait is
// ready at once: the first poll of each wait only collects, as a real poll returns at once when
// a descriptor is ready. The waiter's clock is the sum of the steps' times.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "wait/waiter.h"

namespace dmm::testing {

class ScriptedWaiter final : public Waiter {
public:
    using Advance = std::function<std::optional<Duration>(std::optional<Duration> allowed)>;

    ScriptedWaiter() = default;
    explicit ScriptedWaiter(Advance advance) : advance_(std::move(advance)) {}

    void setAdvance(Advance advance) { advance_ = std::move(advance); }

    Duration now() const override { return now_; }

    // Moves the clock on outside any wait, as time spent working would.
    void advanceClock(Duration duration) { now_ += duration; }

    // The terminal tells of a new size.
    void resize() { resized(); }
    // The program is stopped by job control and goes on.
    void stopAndContinue() {
        beforeStop();
        afterContinue();
        resized();
    }

    // How many times a poll blocked (the world was asked to move on): the wake-ups.
    int blocks() const { return blocks_; }
    // How many polls slept their whole timeout because the world had nothing more; with no
    // timer in the waits, the waits that timed out.
    int timeouts() const { return sleptOut_; }

private:
    void waitBegins() override { waitBegun_ = true; }

    void pollOnce(std::optional<Duration> timeout) override {
        const bool firstOfTheWait = std::exchange(waitBegun_, false);
        if (timeout == Duration::zero() || firstOfTheWait) {
            collectAll();
            return;
        }
        ++blocks_;
        if (const auto took = advance_ ? advance_(timeout) : std::nullopt) {
            now_ += *took;
        } else if (timeout) {
            now_ += *timeout;
            ++sleptOut_;
        } else {
            throw std::logic_error("a wait without limit on a world where nothing happens");
        }
        collectAll();
    }

    void collectAll() {
        countPoll();
        for (WaitSource* source : std::vector<WaitSource*>(sources())) {
            if (source->waitDescriptor() >= 0) {
                source->collect();
            }
        }
    }

    Advance advance_;
    Duration now_{0};
    bool waitBegun_ = false;  // no poll yet in the wait that began last
    int blocks_ = 0;
    int sleptOut_ = 0;
};

}  // namespace dmm::testing
