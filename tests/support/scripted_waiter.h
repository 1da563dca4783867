// A waiter for tests: instead of blocking, it lets the test's world move on.
//
// Each time a wait finds its condition false, the waiter calls `advance` with the time the
// wait may still last before its limit or the next timer (nullopt: no limit). The world does one
// step (delivers bytes to a fake device, moves a fake clock) and says how much time that step took,
// or nullopt when nothing more will ever happen. The waiter then collects from every watched
// source, as the real one does when descriptors become readable. The waiter's clock is the sum of
// the steps' times; timers fire on it, also when the world has nothing more to do.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "wait/waiter.h"

namespace dmm::testing {

class ScriptedWaiter final : public Waiter {
public:
    using Advance = std::function<std::optional<Duration>(std::optional<Duration> allowed)>;

    ScriptedWaiter() = default;
    explicit ScriptedWaiter(Advance advance) : advance_(std::move(advance)) {}

    void setAdvance(Advance advance) { advance_ = std::move(advance); }

    void watch(WaitSource& source) override {
        if (std::find(sources_.begin(), sources_.end(), &source) == sources_.end()) {
            sources_.push_back(&source);
        }
    }
    void unwatch(WaitSource& source) override { std::erase(sources_, &source); }
    void setBeforeWait(std::function<void()> action) override { beforeWait_ = std::move(action); }
    void setOnResize(std::function<void()> action) override { onResize_ = std::move(action); }

    void collectReady() override { collectAll(); }

    Duration now() const override { return now_; }

    bool waitUntil(const std::function<bool()>& done, std::optional<Duration> timeout) override {
        ++waits_;
        const std::optional<Duration> deadline =
            timeout ? std::optional<Duration>(now_ + *timeout) : std::nullopt;
        for (;;) {
            // What has already arrived is taken first, as a poll would find it ready.
            collectAll();
            runDueTimers();
            if (done()) {
                return true;
            }
            if (beforeWait_) {
                beforeWait_();
            }
            if (deadline && now_ >= *deadline) {
                return false;
            }
            const auto wakeUp = nextWakeUp(deadline);
            const std::optional<Duration> allowed =
                wakeUp ? std::optional<Duration>(std::max(*wakeUp - now_, Duration::zero()))
                       : std::nullopt;
            ++blocks_;
            const auto took = advance_ ? advance_(allowed) : std::nullopt;
            if (!took) {
                if (!wakeUp) {
                    throw std::logic_error("a wait without limit on a world where nothing happens");
                }
                if (wakeUp == deadline) {
                    timedOut_ += 1;
                }
                now_ = std::max(now_, *wakeUp);
                continue;
            }
            now_ += *took;
        }
    }

    // Moves the clock on outside any wait, as time spent working would.
    void advanceClock(Duration duration) { now_ += duration; }

    void resize() {
        if (onResize_) {
            onResize_();
        }
    }
    int waits() const { return waits_; }
    // How many times a wait blocked (the world was asked to move on): the wake-ups.
    int blocks() const { return blocks_; }
    int timeouts() const { return timedOut_; }

private:
    void collectAll() {
        countLook();
        for (WaitSource* source : std::vector<WaitSource*>(sources_)) {
            if (source->waitDescriptor() >= 0) {
                source->collect();
            }
        }
    }

    Advance advance_;
    std::vector<WaitSource*> sources_;
    std::function<void()> beforeWait_;
    std::function<void()> onResize_;
    Duration now_{0};
    int waits_ = 0;
    int blocks_ = 0;
    int timedOut_ = 0;
};

}  // namespace dmm::testing
