// Where the readings of a followed (or whole) log go: the CSV stream, the JSON lines, the
// broker, the web page. Every output of readings is a ReadingSink.
//
// How a sink is wired: the composition root (main.cpp) builds it and hands it to the
// FollowView among `FollowWiring::sinks`; for a finished log read whole it hands it to
// deliverWholeRun instead. The view alone decides what is new (a new run, readings not yet
// handed on, the run's end) and calls each sink from its loop, between two waits, never from
// inside a wait. A sink that has descriptors of its own (a socket) watches them with the same
// Waiter for as long as it lives (WatchedWhileAlive, TimedWhileAlive), built before the view
// runs; the view's loop goes round after every wait, so a sink whose room() grew in a wait is
// handed its next readings right after it.
//
// What a sink is told, for each run, in this order:
//   runBegan(run)                 once, when the run's opening line is read;
//   readings(batch, state) ...    every reading of the run, in order, each once, at most
//                                 room() of them at a time;
//   runEnded(state)               once, when the closing line is read, or when the run is cut
//                                 short (its log replaced by another run's, or removed, or a
//                                 whole log without its closing line). Before it the sink has
//                                 been handed every reading the log held for the run, room or
//                                 not.
// A view ended by a signal tells nothing more. A failure of a sink's output is raised as
// FollowTrouble (follow/log_follower.h) and ends the view.
#pragma once

#include <cstddef>
#include <limits>
#include <span>

#include "dmmprn/reading/log_parser.h"
#include "dmmprn/reading/reading_record.h"
#include "dmmprn/reading/unit_series.h"

namespace dmm::prn {

class ReadingSink {
public:
    static constexpr std::size_t unlimitedRoom = std::numeric_limits<std::size_t>::max();

    virtual ~ReadingSink() = default;

    virtual void runBegan(const RunId& run) = 0;
    // How many readings it takes now; the rest wait in the log until it has room again.
    virtual std::size_t room() const { return unlimitedRoom; }
    // The next readings of the run; `state` is the run after the last of them.
    virtual void readings(std::span<const ReadingRecord> batch, const RunState& state) = 0;
    virtual void runEnded(const RunState& state) = 0;

protected:
    ReadingSink() = default;
    ReadingSink(const ReadingSink&) = default;
    ReadingSink& operator=(const ReadingSink&) = default;
};

// A finished log, read whole: its run, all its readings in one batch, and its end.
void deliverWholeRun(const ParsedLog& log, const ShapedRun& run, const LogZone& zone,
                     ReadingSink& sink);

}  // namespace dmm::prn
