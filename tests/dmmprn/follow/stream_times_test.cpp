// The stream's times, batch by batch: from the run's start, by the view's monotonic clock from
// the moment the run was first seen, and how old the run was at that first sight.
#include "dmmprn/follow/stream_times.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/fixed_zone.h"

namespace dmm::prn {
namespace {

using std::chrono::milliseconds;
using testing::FixedZone;

// Drives StreamTimes and elapsedAtSight with literal clock values, so no test waits or reads the
// real time. Moments of the run are milliseconds that at() makes from a log's date and time
// stamps; the view's clock is a separate count that has meaning only as a difference. Each table
// case feeds one StreamTimes its batches in order, because a batch starts from the last time given
// before it. The run's age at first sight, tested last, ties the two clocks together.
constexpr std::int64_t hour = std::int64_t{3600} * 1000;
constexpr std::int64_t minute = std::int64_t{60} * 1000;

// A stamp that does not parse fails the test without stopping it: value_or(0) goes on from zero,
// so later times are then far off as well.
std::int64_t at(const char* date, const char* time, std::int64_t extra = 0) {
    const auto seconds = stampSeconds(Stamp{date, time});
    EXPECT_TRUE(seconds.has_value()) << date << " " << time;
    return seconds.value_or(0) * 1000 + extra;
}

struct Batch {
    std::size_t count;
    milliseconds now;  // on the view's clock
    // When set, this moment ends the batch in place of the clock's time, but no row goes back
    // before the last one given.
    std::optional<std::int64_t> closing;
};

struct TimesCase {
    const char* name;
    std::int64_t start;
    std::int64_t elapsedAtSight;
    // The view's clock at first sight, when the run was elapsedAtSight old: a batch at `now` ends
    // at start + elapsedAtSight + (now - seenAt).
    milliseconds seenAt;
    std::vector<Batch> batches;
    std::vector<std::string> times;  // of every row, in order
};

// A batch of n rows takes n equal steps from the last time to its end, its last row landing on
// that end. Seen 10 s old at clock 5000, two rows at 5000 get 09:00:05 and 09:00:10, and one row
// at 7000 gets 09:00:12. A closing line overrules the clock: after 09:00:01, two rows closing at
// 09:00:05 get :03 and :05, though the clock would end them at :09.
TEST(StreamTimes, SpreadsEachBatchFromTheLastTimeByTheMonotonicClock) {
    const std::int64_t nine = at("03-01-2000", "09:00:00");
    const std::vector<TimesCase> cases = {
        {"seen at its start: the first batch from the start, the next from its last row",
         nine,
         0,
         milliseconds(0),
         {{3, milliseconds(3000), {}}, {2, milliseconds(4000), {}}},
         {"2000-03-01T09:00:01.000", "2000-03-01T09:00:02.000", "2000-03-01T09:00:03.000",
          "2000-03-01T09:00:03.500", "2000-03-01T09:00:04.000"}},
        {"seen 10 s after its start",
         nine,
         10000,
         milliseconds(5000),
         {{2, milliseconds(5000), {}}, {1, milliseconds(7000), {}}},
         {"2000-03-01T09:00:05.000", "2000-03-01T09:00:10.000", "2000-03-01T09:00:12.000"}},
        {"past midnight",
         at("12-31-1999", "23:59:58"),
         0,
         milliseconds(0),
         {{2, milliseconds(2000), {}}, {1, milliseconds(3000), {}}},
         {"1999-12-31T23:59:59.000", "2000-01-01T00:00:00.000", "2000-01-01T00:00:01.000"}},
        {"the closing line ends the last batch",
         nine,
         0,
         milliseconds(0),
         {{2, milliseconds(1000), {}}, {2, milliseconds(9000), at("03-01-2000", "09:00:05")}},
         {"2000-03-01T09:00:00.500", "2000-03-01T09:00:01.000", "2000-03-01T09:00:03.000",
          "2000-03-01T09:00:05.000"}},
        {"a closing line before the last row given: never back",
         nine,
         0,
         milliseconds(0),
         {{2, milliseconds(2000), {}}, {1, milliseconds(3000), at("03-01-2000", "09:00:01")}},
         {"2000-03-01T09:00:01.000", "2000-03-01T09:00:02.000", "2000-03-01T09:00:02.000"}},
        {"a log seen whole: its readings spread up to the closing line",
         nine,
         hour,
         milliseconds(0),
         {{4, milliseconds(0), at("03-01-2000", "09:00:08")}},
         {"2000-03-01T09:00:02.000", "2000-03-01T09:00:04.000", "2000-03-01T09:00:06.000",
          "2000-03-01T09:00:08.000"}},
    };
    for (const TimesCase& each : cases) {
        SCOPED_TRACE(each.name);
        StreamTimes times(each.start, each.elapsedAtSight, each.seenAt);
        std::vector<std::string> shown;
        for (const Batch& batch : each.batches) {
            const std::vector<RowTime> rows = times.next(batch.count, batch.now, batch.closing);
            ASSERT_EQ(rows.size(), batch.count);
            for (const RowTime& row : rows) {
                EXPECT_EQ(row.runStart, each.start);
                shown.push_back(isoTimeText(row.reading));
            }
        }
        EXPECT_EQ(shown, each.times);
    }
}

// Had the empty batch moved the last time on to 4 s, the next two rows could not start at 1 s,
// halfway between the run's start and 2 s.
TEST(StreamTimes, AnEmptyBatchLeavesTheNextOneWhereItWas) {
    StreamTimes times(at("03-01-2000", "09:00:00"), 0, milliseconds(0));
    EXPECT_TRUE(times.next(0, milliseconds(4000), std::nullopt).empty());
    const std::vector<RowTime> rows = times.next(2, milliseconds(2000), std::nullopt);
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(isoTimeText(rows[0].reading), "2000-03-01T09:00:01.000");
}

struct SightCase {
    const char* name;
    std::int64_t utcMinusStart;  // the UTC clock less the opening line's moment read as UTC
    std::optional<int> zone;     // the logger's offset in minutes, where known
    std::int64_t elapsed;
};

// Without the zone the viewer's own zone says nothing; the offset of every zone is whole
// quarter hours, so the run's age is known up to them.
TEST(StreamTimes, TellsHowOldARunIsAtFirstSightWhateverTheZone) {
    // Without a zone only the remainder over whole quarter hours counts: 20 minutes give 5, and
    // Nepal's 5 h 45 min drop out. A start rounded up by 500 ms gives 0, not almost 15 minutes.
    // With a zone its offset is added: -9 h + 20 min plus 540 min is 20 min, and a negative age
    // becomes 0.
    const std::vector<SightCase> cases = {
        {"a logger in UTC", 5000, std::nullopt, 5000},
        {"a logger in Tokyo", -9 * hour + 5000, std::nullopt, 5000},
        {"a logger in New York", 5 * hour + 5000, std::nullopt, 5000},
        {"a logger in Nepal", -(5 * hour + 45 * minute) + 5000, std::nullopt, 5000},
        {"a logger whose start second was rounded up", -9 * hour - 500, std::nullopt, 0},
        {"seen 20 minutes in, zone unknown", 20 * minute, std::nullopt, 5 * minute},
        {"seen 20 minutes in, in Tokyo", -9 * hour + 20 * minute, 540, 20 * minute},
        {"seen two hours in, in New York", 7 * hour, -300, 2 * hour},
        {"a clock behind the logger's, zone known", -9 * hour - 3000, 540, 0},
    };
    const std::int64_t start = at("03-01-2000", "09:00:00");
    for (const SightCase& each : cases) {
        SCOPED_TRACE(each.name);
        // East of UTC the logger's local time is ahead, so utc lies before start: 5 s into a run
        // in Tokyo it is start - 9 h + 5 s.
        const std::int64_t utc = start + each.utcMinusStart;
        const std::int64_t elapsed = each.zone ? elapsedAtSight(start, utc, FixedZone(*each.zone))
                                               : elapsedAtSight(start, utc, UnknownZone());
        EXPECT_EQ(elapsed, each.elapsed);
    }
}

}  // namespace
}  // namespace dmm::prn
