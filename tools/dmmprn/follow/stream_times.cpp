#include "dmmprn/follow/stream_times.h"

#include <algorithm>
#include <chrono>

namespace dmm::prn {
namespace {

constexpr std::int64_t quarterHour = std::int64_t{15} * 60 * 1000;
constexpr std::int64_t earliestSight =
    std::int64_t{-60} * 1000;  // the start second is rounded; clocks drift

std::int64_t floorModulo(std::int64_t value, std::int64_t divisor) {
    const std::int64_t rest = value % divisor;
    return rest < 0 ? rest + divisor : rest;
}

}  // namespace

std::int64_t elapsedAtSight(std::int64_t startMilliseconds, std::int64_t utcMilliseconds,
                            const LogZone& zone) {
    const std::int64_t sinceStartAsUtc = utcMilliseconds - startMilliseconds;
    // The zone is asked for a local moment: the UTC moment moved by the offset near it.
    const std::int64_t utcSeconds = utcMilliseconds / 1000;
    if (const auto near = zone.offsetMinutes(utcSeconds)) {
        const int offset =
            zone.offsetMinutes(utcSeconds + std::int64_t{*near} * 60).value_or(*near);
        return std::max<std::int64_t>(0, sinceStartAsUtc + std::int64_t{offset} * 60000);
    }
    const std::int64_t elapsed =
        floorModulo(sinceStartAsUtc - earliestSight, quarterHour) + earliestSight;
    return std::max<std::int64_t>(0, elapsed);
}

StreamTimes::StreamTimes(std::int64_t startMilliseconds, std::int64_t elapsedAtSight,
                         Duration seenAt)
    : start_(startMilliseconds),
      elapsedAtSight_(elapsedAtSight),
      seenAt_(seenAt),
      last_(startMilliseconds) {}

std::vector<RowTime> StreamTimes::next(std::size_t count, Duration now,
                                       std::optional<std::int64_t> closing) {
    if (count == 0) {
        return {};
    }
    const std::int64_t sinceSight =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - seenAt_).count();
    // The run ends at its closing line: never later, nor before a time given already.
    const std::int64_t end =
        std::max(last_, closing.value_or(start_ + elapsedAtSight_ + sinceSight));
    std::vector<RowTime> times;
    times.reserve(count);
    for (std::size_t ordinal = 1; ordinal <= count; ++ordinal) {
        times.push_back({spreadMilliseconds(last_, end, ordinal, count), start_});
    }
    last_ = end;
    return times;
}

}  // namespace dmm::prn
