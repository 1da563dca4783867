// The log's date and time texts read as calendar moments, and the readings' estimated times
// spread over the run.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "dmmprn/reading/log_time.h"
#include "parsed_log.h"
#include "support/log_bytes.h"

namespace dmm::prn {
namespace {

using testing::LogBytes;
using testing::parsed;

// One date and time as the log prints them, month first. An empty iso means that stampSeconds must
// refuse the pair, not that the check is skipped.
struct StampCase {
    const char* date;
    const char* time;
    std::optional<std::string> iso;  // of the stamp, when it names a real moment
};

// The hour 24 is accepted only as 24:00:00 and means midnight of the following day, so 12-31-1999
// becomes 2000-01-01; one second more is refused. 1900 has no February 29, being divisible by 100
// but not by 400, while 2000 has one. The 1969 row is one second before the epoch and so checks a
// negative count.
TEST(LogTime, ReadsTheLogsStampsAsCalendarMoments) {
    const std::vector<StampCase> cases = {
        {"03-01-2000", "09:05:07", "2000-03-01T09:05:07.000"},
        {"02-29-2000", "23:59:59", "2000-02-29T23:59:59.000"},
        {"12-31-1999", "24:00:00", "2000-01-01T00:00:00.000"},
        {"01-01-1970", "00:00:00", "1970-01-01T00:00:00.000"},
        {"12-31-1969", "23:59:59", "1969-12-31T23:59:59.000"},
        {"02-29-1900", "00:00:00", std::nullopt},
        {"13-01-2000", "00:00:00", std::nullopt},
        {"00-10-2000", "00:00:00", std::nullopt},
        {"04-31-2000", "00:00:00", std::nullopt},
        {"03-01-2000", "24:00:01", std::nullopt},
        {"03-01-2000", "12:60:00", std::nullopt},
    };
    for (const StampCase& each : cases) {
        SCOPED_TRACE(std::string(each.date) + " " + each.time);
        const auto seconds = stampSeconds(Stamp{each.date, each.time});
        ASSERT_EQ(seconds.has_value(), each.iso.has_value());
        if (seconds) {
            // stampSeconds counts whole seconds and isoTimeText takes milliseconds, hence the
            // factor of 1000.
            EXPECT_EQ(isoTimeText(*seconds * 1000), *each.iso);
        }
    }
}

// The first and last texts go together: both are empty when the stamps allow no timeline.
struct SpreadCase {
    const char* name;
    Stamp start;
    Stamp end;
    int readings;
    std::optional<std::string> first;
    std::optional<std::string> last;
};

// Reading i of n, counted from 1, falls at start + i * span / n, so the last one lands on the end
// stamp and the first does not land on the start. Three readings in 1000 ms give 333 and 1000; two
// in the 120 s over midnight give 60 s and 120 s. A span of zero is still a timeline, but a
// negative one is not.
TEST(LogTime, SpreadsTheReadingsEvenlyOverTheRun) {
    const std::vector<SpreadCase> cases = {
        {"three in a second",
         {"03-01-2000", "09:00:00"},
         {"03-01-2000", "09:00:01"},
         3,
         "2000-03-01T09:00:00.333",
         "2000-03-01T09:00:01.000"},
        {"over midnight",
         {"12-31-1999", "23:59:00"},
         {"01-01-2000", "00:01:00"},
         2,
         "2000-01-01T00:00:00.000",
         "2000-01-01T00:01:00.000"},
        {"in no time",
         {"03-01-2000", "09:00:00"},
         {"03-01-2000", "09:00:00"},
         2,
         "2000-03-01T09:00:00.000",
         "2000-03-01T09:00:00.000"},
        {"the clock set back",
         {"03-01-2000", "09:00:00"},
         {"03-01-2000", "08:00:00"},
         2,
         std::nullopt,
         std::nullopt},
    };
    for (const SpreadCase& each : cases) {
        SCOPED_TRACE(each.name);
        LogBytes writer;
        writer.opening(each.start.date, each.start.time).records(each.readings).stopMark();
        writer.reason(userAbortedText).closing(each.end.date, each.end.time);
        const ParsedLog log = parsed(writer.bytes());
        const auto timeline = runTimeline(log);
        // Being fatal, this check also guards the texts below, which are read only when a timeline
        // exists.
        ASSERT_EQ(timeline.has_value(), each.first.has_value());
        if (timeline) {
            EXPECT_EQ(isoTimeText(timeline->readingMilliseconds(0)), *each.first);
            // Indexes count from 0 here, so the last of three readings is index 2.
            const auto lastIndex = static_cast<std::size_t>(each.readings - 1);
            EXPECT_EQ(isoTimeText(timeline->readingMilliseconds(lastIndex)), *each.last);
        }
    }
}

}  // namespace
}  // namespace dmm::prn
