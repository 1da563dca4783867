/*
 * Spreads each chunk's times from the end of the chunk before to its own end, so chunks must be
 * passed in reading order.
 */
#include "dmmprn/follow/stream_times.h"

#include <algorithm>

namespace dmm::prn {

std::vector<RowTime> StreamTimes::next(std::size_t count, std::int64_t wallClock,
                                       std::optional<std::int64_t> closing) {
    // An empty chunk leaves last_ alone, so the next one still spreads from there.
    if (count == 0) {
        return {};
    }
    const std::int64_t end =
        closing && *closing >= last_ ? *closing : std::max(last_, timeOfDayNear(wallClock, last_));
    std::vector<RowTime> times;
    times.reserve(count);
    for (std::size_t ordinal = 1; ordinal <= count; ++ordinal) {
        times.push_back({spreadMilliseconds(last_, end, ordinal, count), start_});
    }
    last_ = end;
    return times;
}

}  // namespace dmm::prn
