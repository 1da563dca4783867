// One page's stream of server-sent events (/events), read from the live run.
//
// It begins with the time a browser waits before it connects again, then gives the run's
// events from the one after the Last-Event-ID it was asked with (all of them without one),
// then each event as it comes, and the run's state whenever it changed since it was last given.
// A new run starts it again at that run's opening. It holds no event of its own beyond the one
// piece being sent, so a page that reads slowly costs the others nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dmmprn/serve/http_server.h"
#include "dmmprn/serve/live_run.h"

namespace dmm::prn {

class EventStream final : public StreamBody {
public:
    EventStream(const LiveRun& run, std::string_view lastEventId);

    StreamPull pull(std::span<char> room) override;

    // How long a browser waits before it connects again, in milliseconds.
    static constexpr int reconnectDelay = 1000;

private:
    void refill(std::size_t room);

    const LiveRun& run_;
    std::uint64_t generation_;
    std::size_t next_;
    std::uint64_t stateGiven_ = 0;
    std::uint64_t heartbeatsGiven_;
    std::string pending_;
    std::size_t given_ = 0;  // of pending_
};

}  // namespace dmm::prn
