// The one form of a reading: its run, its shape, its value in the unit without prefix, its
// status and times, and the state of its run.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dmmprn/reading/reading_record.h"
#include "parsed_log.h"
#include "support/fixed_zone.h"
#include "support/log_bytes.h"

namespace dmm::prn {
namespace {

using testing::FixedZone;
using testing::LogBytes;
using testing::parsed;

// The log writes month-day-year and the id puts the year first, so the texts of ids sort by time.
// An hour of 24 stays as written and does not roll over into the next day. Two openings one second
// or one day apart are different runs.
TEST(ReadingRecord, KnowsItsRunByTheOpeningLinesMoment) {
    EXPECT_EQ(RunId::of({"03-01-2000", "09:05:10"}).text, "2000-03-01T09:05:10");
    EXPECT_EQ(RunId::of({"12-31-1999", "24:00:00"}).text, "1999-12-31T24:00:00");
    EXPECT_EQ(RunId::of({"03-01-2000", "09:05:10"}), RunId::of({"03-01-2000", "09:05:10"}));
    EXPECT_NE(RunId::of({"03-01-2000", "09:05:10"}), RunId::of({"03-01-2000", "09:05:11"}));
    EXPECT_NE(RunId::of({"03-01-2000", "09:05:10"}), RunId::of({"03-02-2000", "09:05:10"}));
}

// One reply and all that must be read from it: the value and unit as shown, then the same value
// scaled to the unit without prefix, as a number and as text.
struct ValueCase {
    std::string reply;
    ReadingStatus status;
    std::string value;  // as shown
    std::string unit;   // as shown
    std::optional<double> baseValue;
    std::string baseValueText;
    std::string baseUnit;
};

TEST(ReadingRecord, GivesTheValueInItsUnitWithoutPrefix) {
    // 999.9 mV becomes 0.9999 V. A reading of -0.000 keeps its sign as shown, but its base text is
    // "0". An overload or a blank display has no value yet keeps its units, whereas an unknown
    // reply has neither.
    const std::vector<ValueCase> cases = {
        {"DC -1.999   V\r", ReadingStatus::ok, "-1.999", "V", -1.999, "-1.999", "V"},
        {"DC  999.9  mV\r", ReadingStatus::ok, "999.9", "mV", 0.9999, "0.9999", "V"},
        {"OH  1.234KOhm\r", ReadingStatus::ok, "1.234", "kOhm", 1234.0, "1234", "Ohm"},
        {"DC  12.34  uA\r", ReadingStatus::ok, "12.34", "uA", 1.234e-5, "1.234e-05", "A"},
        {"FR  50.00 MHz\r", ReadingStatus::ok, "50.00", "MHz", 5e7, "5e+07", "Hz"},
        {"DC -0.000   V\r", ReadingStatus::ok, "-0.000", "V", 0.0, "0", "V"},
        {"OH    O.LMOhm\r", ReadingStatus::overload, "", "MOhm", std::nullopt, "", "Ohm"},
        {"DC          V\r", ReadingStatus::blank, "", "V", std::nullopt, "", "V"},
        {"garbage,\"x\"  \r", ReadingStatus::unknown, "", "", std::nullopt, "", ""},
    };
    for (const ValueCase& each : cases) {
        SCOPED_TRACE(each.reply);
        // Without a row time the record must still carry the whole value; only the estimated and
        // the elapsed time stay empty.
        const ReadingRecord record =
            readingRecord(RunId{"r"}, Reading{7, each.reply, 0}, std::nullopt, UnknownZone());
        EXPECT_EQ(record.reading, 7U);
        EXPECT_EQ(record.reply, each.reply);
        EXPECT_EQ(record.status, each.status);
        EXPECT_EQ(record.value, each.value);
        EXPECT_EQ(record.unit, each.unit);
        // Compared without tolerance, so a scaling that ends on a neighbouring double fails. 0.0
        // equals -0.0 here, which leaves the dropped sign to the text check below.
        EXPECT_EQ(record.baseValue, each.baseValue);
        EXPECT_EQ(baseValueText(record), each.baseValueText);
        EXPECT_EQ(record.baseUnit, each.baseUnit);
        EXPECT_FALSE(record.estimatedTime);
        EXPECT_EQ(estimatedTimeText(record), "");
        EXPECT_EQ(elapsedSecondsText(record), "");
    }
}

TEST(ReadingRecord, SaysTheOffsetFromUtcOnlyWhereTheZoneIsKnown) {
    // Milliseconds of the log's own clock, counted as if it ran on UTC. The offset never shifts
    // the date or time in the text; it is only appended.
    const std::int64_t moment = 951901507250;  // 2000-03-01T09:05:07.250
    // Offsets are in minutes: 345 is 5 * 60 + 45, and -210 is 3 hours 30 with a single sign in
    // front. A known offset of 0 is written as +00:00, so it can be told from an unknown zone,
    // which adds nothing.
    const std::vector<std::pair<std::optional<int>, std::string>> cases = {
        {std::nullopt, "2000-03-01T09:05:07.250"}, {0, "2000-03-01T09:05:07.250+00:00"},
        {540, "2000-03-01T09:05:07.250+09:00"},    {-300, "2000-03-01T09:05:07.250-05:00"},
        {345, "2000-03-01T09:05:07.250+05:45"},    {-210, "2000-03-01T09:05:07.250-03:30"},
    };
    for (const auto& [offset, text] : cases) {
        SCOPED_TRACE(text);
        const LogMoment at = offset ? LogMoment::at(moment, FixedZone(*offset))
                                    : LogMoment::at(moment, UnknownZone());
        EXPECT_EQ(at.utcOffsetMinutes, offset);
        EXPECT_EQ(isoText(at), text);
    }
}

TEST(ReadingRecord, GivesTheElapsedSecondsAsAPlainDecimal) {
    // Whole milliseconds in, always three decimals out: 10 is padded to 0.010, and two hours and a
    // second stay 7201.000 seconds.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "0.000"}, {10, "0.010"}, {12345, "12.345"}, {7201000, "7201.000"}};
    const std::int64_t start = 951901507000;
    for (const auto& [elapsed, text] : cases) {
        // The row time holds the reading's own moment first and the start of the run second; the
        // elapsed time is their difference.
        const ReadingRecord record = readingRecord(RunId{"r"}, Reading{1, testing::typicalReply, 0},
                                                   RowTime{start + elapsed, start}, FixedZone(60));
        EXPECT_EQ(elapsedSecondsText(record), text);
        EXPECT_EQ(record.estimatedTime, (LogMoment{start + elapsed, 60}));
    }
}

// Two readings in a run of 10 seconds fall at 5 and at 10 seconds, so the first comes one step
// after the opening and the last on the closing time.
TEST(ReadingRecord, SpreadsTheTimesOfAWholeLogOverItsRun) {
    LogBytes writer;
    writer.opening("03-01-2000", "09:00:00").records(2).stopMark().reason(userAbortedText);
    writer.closing("03-01-2000", "09:00:10");
    const ParsedLog log = parsed(writer.bytes());
    const std::vector<ReadingRecord> records = runRecords(log, shapeRun(log), UnknownZone());
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0].run.text, "2000-03-01T09:00:00");
    EXPECT_EQ(estimatedTimeText(records[0]), "2000-03-01T09:00:05.000");
    EXPECT_EQ(elapsedSecondsText(records[1]), "10.000");
}

// Covers three states: a run with its closing line, a log that just stops, and that same log taken
// as still being written.
TEST(RunState, TellsHowARunEnded) {
    LogBytes writer;
    writer.opening("03-01-2000", "09:00:00").records(2).stopMark().reason(maximumReachedText);
    writer.closing("03-01-2000", "09:00:10");
    const ParsedLog closed = parsed(writer.bytes());
    const std::vector<ReadingRecord> records = runRecords(closed, shapeRun(closed), FixedZone(0));
    const RunState state = wholeRunState(closed, records, FixedZone(0));
    EXPECT_EQ(state.run.text, "2000-03-01T09:00:00");
    EXPECT_EQ(state.readings, 2U);
    EXPECT_EQ(state.last, records.back());
    EXPECT_EQ(state.ending, RunEnding::closed);
    EXPECT_TRUE(state.ended());
    ASSERT_TRUE(state.endTime);
    EXPECT_EQ(isoText(*state.endTime), "2000-03-01T09:00:10.000+00:00");
    EXPECT_EQ(stopReasonText(state.reason), "MAXIMUM LOOP VALUE REACHED");

    // The records are followed by no stop mark and no closing line. Taken as a whole run this
    // counts as ended, but there is no end time and no reason to give.
    const ParsedLog open = parsed(LogBytes().opening().records(3).bytes());
    const RunState cut =
        wholeRunState(open, runRecords(open, shapeRun(open), UnknownZone()), UnknownZone());
    EXPECT_EQ(cut.ending, RunEnding::cutShort);
    EXPECT_TRUE(cut.ended());
    EXPECT_FALSE(cut.endTime);
    EXPECT_EQ(stopReasonText(cut.reason), "");
    // The log, the count and the last reading are the same as for the cut run. runState does not
    // take the missing closing line as an end, so the two states must compare unequal.
    const RunState going = runState(open, 3, cut.last, UnknownZone());
    EXPECT_EQ(going.ending, RunEnding::going);
    EXPECT_FALSE(going.ended());
    EXPECT_NE(going, cut);
}

}  // namespace
}  // namespace dmm::prn
