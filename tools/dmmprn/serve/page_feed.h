// What the follower hands on, made into the live run that the page's streams read: each
// reading and each state as its JSON object (output/json_record.h), the same object the JSON
// Lines and the broker get. And the heartbeat, which keeps a quiet page's connection busy, so
// that a page that went away is noticed and one that waits is not taken for idle.
#pragma once

#include <chrono>
#include <optional>
#include <span>

#include "dmmprn/follow/reading_sink.h"
#include "dmmprn/serve/live_run.h"
#include "wait/waiter.h"

namespace dmm::prn {

class PageFeed final : public ReadingSink {
public:
    explicit PageFeed(LiveRun& live) : live_(live) {}

    void runBegan(const RunId& run) override;
    void readings(std::span<const ReadingRecord> batch, const RunState& state) override;
    void runEnded(const RunState& state) override;

private:
    LiveRun& live_;
};

class StreamHeartbeat final : public WaitTimer {
public:
    StreamHeartbeat(const Waiter& waiter, LiveRun& live) : waiter_(waiter), live_(live) {}

    std::optional<Duration> dueAt() const override { return last_ + interval; }
    void fire() override;

    // Well within the server's idle timeout.
    static constexpr Duration interval = std::chrono::seconds(5);

private:
    const Waiter& waiter_;
    LiveRun& live_;
    Duration last_{0};
};

}  // namespace dmm::prn
