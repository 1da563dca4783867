/*
 * Turns the live run into bytes for one page by comparing its own position and counters with those
 * of the run. pull() hands out the pending text piece by piece and calls refill() only once all of
 * it is copied, so no event is cut short.
 */
#include "dmmprn/serve/event_stream.h"

#include <algorithm>

namespace dmm::prn {

EventStream::EventStream(const LiveRun& run, std::string_view lastEventId)
    : run_(run),
      generation_(run.generation()),
      next_(run.resumeIndex(lastEventId)),
      heartbeatsGiven_(run.heartbeats()),
      pending_("retry: " + std::to_string(reconnectDelay) + "\n\n") {}

StreamPull EventStream::pull(std::span<char> room) {
    if (given_ == pending_.size()) {
        pending_.clear();
        given_ = 0;
        refill(room.size());
    }
    const std::size_t count = std::min(room.size(), pending_.size() - given_);
    std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(given_), count, room.begin());
    given_ += count;
    return {count, false};
}

// Whole events up to about `room` bytes, so that one pull sends many small ones.
void EventStream::refill(std::size_t room) {
    if (generation_ != run_.generation()) {
        generation_ = run_.generation();
        next_ = 0;
    }
    const auto& events = run_.events();
    while (next_ < events.size() && pending_.size() < room) {
        pending_ += events[next_++];
    }
    // The state waits until the page has been given every event. The run's version starts at 1 and
    // stateGiven_ at 0, so a new stream gets the state even if nothing changes.
    if (next_ == events.size() && stateGiven_ != run_.version()) {
        stateGiven_ = run_.version();
        pending_ += eventText("state", {}, run_.state());
    }
    if (pending_.empty() && heartbeatsGiven_ != run_.heartbeats()) {
        pending_ = ":\n\n";
    }
    // Caught up even when other text was queued, since that text shows the connection is alive
    // too.
    heartbeatsGiven_ = run_.heartbeats();
}

}  // namespace dmm::prn
