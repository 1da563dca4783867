// The estimated times of a running log's readings, as the view hands them on a batch at a
// time.
//
// The log's times are the logger's local time; the viewer's own time zone and wall clock
// say nothing about them (another zone, a clock set forward or back). So a run is timed by
// the view's monotonic clock from the moment the view first saw it: each batch of new
// readings is spread evenly from the last time given (for the first batch, the run's start)
// to the run's start plus the time elapsed at that first sight plus the monotonic time since;
// never back. The batch that ends the run ends at its closing line's moment instead (or at the
// last time given, should the closing line name an earlier one), so that a
// log read whole gets the times of the finished log's table.
//
// How long the run had been going when the view first saw it comes from the UTC clock: where
// the logger's zone is known, the local time now in that zone less the opening line's moment;
// otherwise the same less the zone's offset, which is unknown but a whole number of quarter
// hours in every zone of the world, so the time elapsed is known up to whole quarter hours
// and is taken as the one from a minute before the start to 14 minutes after it (a view
// that comes to a run later than that, without the zone, dates its first batch early).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "dmmprn/reading/log_time.h"
#include "dmmprn/reading/reading_record.h"
#include "wait/waiter.h"

namespace dmm::prn {

// Milliseconds since its start of a run whose opening line names `startMilliseconds`, at
// the moment the UTC clock shows `utcMilliseconds`; never below 0.
std::int64_t elapsedAtSight(std::int64_t startMilliseconds, std::int64_t utcMilliseconds,
                            const LogZone& zone);

class StreamTimes {
public:
    // A run whose opening line names `startMilliseconds` (since 1970, on the log's calendar),
    // `elapsedAtSight` milliseconds old when the view's clock read `seenAt`.
    StreamTimes(std::int64_t startMilliseconds, std::int64_t elapsedAtSight, Duration seenAt);

    // The times of the next `count` readings, read when the view's clock reads `now`;
    // `closing` is the closing line's moment when these readings end the run.
    std::vector<RowTime> next(std::size_t count, Duration now, std::optional<std::int64_t> closing);

private:
    std::int64_t start_;
    std::int64_t elapsedAtSight_;
    Duration seenAt_;
    std::int64_t last_;
};

}  // namespace dmm::prn
