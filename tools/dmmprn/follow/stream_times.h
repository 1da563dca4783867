// The estimated times of a running log's rows, as the stream writes them a chunk at a time.
//
// A running log has no closing line to spread its readings up to, so each chunk of new
// readings is spread evenly from the last time given (for the first chunk, the run's start) to
// the moment the chunk was read. That moment is the viewer's wall clock taken as a time of day
// on the day nearest the last time given: a run goes on past midnight, and a wall clock a
// little behind the logger's (the opening line's second is rounded) never dates a row a day
// late; a moment before the last time given counts as the last time, so that the times never go
// back. The chunk that ends the run ends at the closing line's moment instead, so that a log
// read whole gets the times of the finished log's table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "dmmprn/reading/log_time.h"

namespace dmm::prn {

class StreamTimes {
public:
    // A run whose opening line names `startMilliseconds` (since 1970, on the log's calendar).
    explicit StreamTimes(std::int64_t startMilliseconds)
        : start_(startMilliseconds), last_(startMilliseconds) {}

    // The times of the next `count` readings, read when the wall clock showed `wallClock`;
    // `closing` is the closing line's moment when these readings end the run.
    std::vector<RowTime> next(std::size_t count, std::int64_t wallClock,
                              std::optional<std::int64_t> closing);

private:
    std::int64_t start_;
    std::int64_t last_;
};

}  // namespace dmm::prn
