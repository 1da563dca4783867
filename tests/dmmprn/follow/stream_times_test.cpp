// The stream's row times, chunk by chunk, from the run's start to each chunk's wall clock.
#include "dmmprn/follow/stream_times.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dmm::prn {
namespace {

// Feeds chunks of rows to StreamTimes and compares the time given to each row. A chunk's rows are
// spread evenly from the last time handed out, at first the run's start, to the chunk's wall clock
// or its closing time, so one object must see the chunks in order. Times are milliseconds built
// from a month-first date and a time of day; a stamp that cannot be read fails the test and counts
// as zero.
std::int64_t at(const char* date, const char* time, std::int64_t milliseconds = 0) {
    const auto seconds = stampSeconds(Stamp{date, time});
    EXPECT_TRUE(seconds.has_value()) << date << " " << time;
    return seconds.value_or(0) * 1000 + milliseconds;
}

// The wall clock is the moment the chunk was read. A closing time, when there is one, takes its
// place as the chunk's end unless it lies before the last row already shown.
struct Chunk {
    std::size_t count;
    std::int64_t wallClock;
    std::optional<std::int64_t> closing;
};

struct TimesCase {
    const char* name;
    std::int64_t start;
    std::vector<Chunk> chunks;
    std::vector<std::string> times;  // of every row, in order
};

TEST(StreamTimes, SpreadsEachChunkFromTheLastTimeToTheMomentItWasRead) {
    // Three rows from 09:00:00 to 09:00:03 lie 1 s apart, and the next two share the second up to
    // 09:00:04, 500 ms each. The wall clock's date is not used: 00:00:01 after a row at 23:59:59
    // is 2 s later, on the run's next day. A clock slightly behind, such as 23:59:59.800 against a
    // start at 00:00:00, holds the rows at the start and does not count as almost a day ahead.
    const std::vector<TimesCase> cases = {
        {"the first chunk from the start, the next from its last row",
         at("03-01-2000", "09:00:00"),
         {{3, at("03-01-2000", "09:00:03"), {}}, {2, at("03-01-2000", "09:00:04"), {}}},
         {"2000-03-01T09:00:01.000", "2000-03-01T09:00:02.000", "2000-03-01T09:00:03.000",
          "2000-03-01T09:00:03.500", "2000-03-01T09:00:04.000"}},
        {"past midnight, by the wall clock's time of day on the run's date",
         at("12-31-1999", "23:59:58"),
         {{2, at("12-25-2026", "23:59:59"), {}}, {2, at("12-26-2026", "00:00:01"), {}}},
         {"1999-12-31T23:59:58.500", "1999-12-31T23:59:59.000", "2000-01-01T00:00:00.000",
          "2000-01-01T00:00:01.000"}},
        {"a wall clock a little behind the opening line",
         at("03-01-2000", "09:00:05"),
         {{2, at("03-01-2000", "09:00:04", 500), {}}, {1, at("03-01-2000", "09:00:06"), {}}},
         {"2000-03-01T09:00:05.000", "2000-03-01T09:00:05.000", "2000-03-01T09:00:06.000"}},
        {"a wall clock a little behind the opening line, just after midnight",
         at("01-01-2000", "00:00:00"),
         {{1, at("12-31-1999", "23:59:59", 800), {}}},
         {"2000-01-01T00:00:00.000"}},
        {"the closing line ends the last chunk",
         at("03-01-2000", "09:00:00"),
         {{2, at("03-01-2000", "09:00:01"), {}},
          {2, at("03-01-2000", "09:00:09"), at("03-01-2000", "09:00:05")}},
         {"2000-03-01T09:00:00.500", "2000-03-01T09:00:01.000", "2000-03-01T09:00:03.000",
          "2000-03-01T09:00:05.000"}},
        {"a closing line before the last row shown",
         at("03-01-2000", "09:00:00"),
         {{2, at("03-01-2000", "09:00:02"), {}},
          {1, at("03-01-2000", "09:00:03"), at("03-01-2000", "09:00:01")}},
         {"2000-03-01T09:00:01.000", "2000-03-01T09:00:02.000", "2000-03-01T09:00:03.000"}},
    };
    for (const TimesCase& each : cases) {
        SCOPED_TRACE(each.name);
        StreamTimes times(each.start);
        // Collected over all chunks of a case, so the comparison also covers the step from one
        // chunk to the next.
        std::vector<std::string> shown;
        for (const Chunk& chunk : each.chunks) {
            const std::vector<RowTime> rows =
                times.next(chunk.count, chunk.wallClock, chunk.closing);
            ASSERT_EQ(rows.size(), chunk.count);
            for (const RowTime& row : rows) {
                // The start stays the same for every row, also after midnight.
                EXPECT_EQ(row.runStart, each.start);
                shown.push_back(isoTimeText(row.reading));
            }
        }
        EXPECT_EQ(shown, each.times);
    }
}

TEST(StreamTimes, AnEmptyChunkLeavesTheNextOneWhereItWas) {
    StreamTimes times(at("03-01-2000", "09:00:00"));
    // The empty chunk is read at 09:00:04, later than the next chunk's 09:00:02. Had it moved the
    // last time, the first row could not fall at 09:00:01, halfway from the start.
    EXPECT_TRUE(times.next(0, at("03-01-2000", "09:00:04"), std::nullopt).empty());
    const std::vector<RowTime> rows = times.next(2, at("03-01-2000", "09:00:02"), std::nullopt);
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(isoTimeText(rows[0].reading), "2000-03-01T09:00:01.000");
}

}  // namespace
}  // namespace dmm::prn
