// A waiter for tests: instead of blocking, it lets the test's world move on.
//
// Each time a wait finds its condition false, the waiter calls `advance` with the time the
// wait may still last (nullopt: no limit). The world does one step (delivers bytes to a fake
// device, moves a fake clock) and says how much time that step took, or nullopt when
// nothing more will ever happen. The waiter then collects from every watched source, as the
// real one does when descriptors become readable.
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

    bool waitUntil(const std::function<bool()>& done, std::optional<Duration> timeout) override {
        ++waits_;
        Duration waited{0};
        for (;;) {
            // What has already arrived is taken first, as a poll would find it ready.
            collectAll();
            if (done()) {
                return true;
            }
            if (beforeWait_) {
                beforeWait_();
            }
            std::optional<Duration> allowed;
            if (timeout) {
                if (waited >= *timeout) {
                    return false;
                }
                allowed = *timeout - waited;
            }
            const auto took = advance_ ? advance_(allowed) : std::nullopt;
            if (!took) {
                if (!timeout) {
                    throw std::logic_error("a wait without limit on a world where nothing happens");
                }
                waited = *timeout;
                timedOut_ += 1;
                continue;
            }
            waited += *took;
        }
    }

    void resize() {
        if (onResize_) {
            onResize_();
        }
    }
    int waits() const { return waits_; }
    int timeouts() const { return timedOut_; }

private:
    void collectAll() {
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
    int waits_ = 0;
    int timedOut_ = 0;
};

}  // namespace dmm::testing
