// Calendar arithmetic on the log's date and time texts, and the estimated time of a reading.
//
// The log holds local date and time texts to the second, without a time zone; they are read
// as a count of seconds on a plain proleptic Gregorian calendar, so no time zone or daylight
// saving rule enters. The logger's clock may show 24:00:00 in the last half second of a day;
// that reads as midnight of the next day.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "dmmprn/reading/log_parser.h"

namespace dmm::prn {

// Seconds since 1970-01-01 00:00:00 of the stamp, or nothing when it names no real moment.
std::optional<std::int64_t> stampSeconds(const Stamp& stamp);

// ISO 8601 local time with milliseconds: "2000-03-01T09:05:07.250".
std::string isoTimeText(std::int64_t milliseconds);

// The readings spread evenly over the run: reading i of n at start + (end - start) * i / n,
// the last one at the closing line's moment.
class RunTimeline {
public:
    RunTimeline(std::int64_t startSeconds, std::int64_t durationSeconds, std::size_t readings);

    std::int64_t durationSeconds() const { return durationSeconds_; }
    // Milliseconds since 1970 of the run's start, the opening line's moment.
    std::int64_t startMilliseconds() const { return startSeconds_ * 1000; }
    // Milliseconds since 1970 of the reading at `index` (0 for reading 1).
    std::int64_t readingMilliseconds(std::size_t index) const;

private:
    std::int64_t startSeconds_;
    std::int64_t durationSeconds_;
    std::int64_t readings_;
};

// Nothing when the log has no closing line, a stamp names no real moment, or the run ends
// before it starts.
std::optional<RunTimeline> runTimeline(const ParsedLog& log);

}  // namespace dmm::prn
