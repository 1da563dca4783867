// The CSV table: header, one row per reading with its visible reply and shape, fields quoted
// where they must be, and reading times spread over the run.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dmmprn/output/csv_table.h"
#include "dmmprn/reading/log_time.h"
#include "parsed_log.h"
#include "support/log_bytes.h"

namespace dmm::prn {
namespace {

using testing::parsed;

using testing::LogBytes;

std::vector<std::string> rowsOf(const std::string& table) {
    std::vector<std::string> rows;
    std::size_t start = 0;
    while (start < table.size()) {
        const std::size_t end = table.find("\r\n", start);
        EXPECT_NE(end, std::string::npos) << "a row without CR LF";
        if (end == std::string::npos) {
            break;
        }
        rows.push_back(table.substr(start, end - start));
        start = end + 2;
    }
    return rows;
}

std::string csvOf(const std::string& bytes) {
    const ParsedLog log = parsed(bytes);
    return csvTable(log, shapeRun(log));
}

TEST(CsvTable, WritesOneRowPerReadingWithItsShape) {
    LogBytes writer;
    writer.opening("03-01-2000", "09:00:00").record("DC -1.999   V\r").record("OH   O.L MOhm\r");
    writer.record("garbage,\"x\"  \r").record(std::string("\x1b[2J\0\n  ab   \r", 14));
    writer.stopMark().reason(userAbortedText).closing("03-01-2000", "09:00:08");
    const std::vector<std::string> expected = {
        "reading,reply,mode,value,unit,estimated_time",
        "1,DC -1.999   V\\r,DC,-1.999,V,2000-03-01T09:00:02.000",
        "2,OH   O.L MOhm\\r,OH,,MOhm,2000-03-01T09:00:04.000",
        "3,\"garbage,\"\"x\"\"  \\r\",,,,2000-03-01T09:00:06.000",
        "4,\\x1B[2J\\x00\\n  ab   \\r,,,,2000-03-01T09:00:08.000",
    };
    EXPECT_EQ(rowsOf(csvOf(writer.bytes())), expected);
}

struct ReplyCellCase {
    std::string reply;  // the meter's 14 characters
    std::string cell;   // the reply's cell in the table
};

// A spreadsheet runs a cell starting with '=', '+', '-' or '@' as a formula; a TAB or a CR
// in a reply is written as an escape, so such a reply starts with a backslash instead.
TEST(CsvTable, QuotesAReplyThatWouldRunAsAFormulaBehindAnApostrophe) {
    const std::vector<ReplyCellCase> cases = {
        {"=1+2*3       \r", "\"'=1+2*3       \\r\""},
        {"+0001.234E+0V;", "\"'+0001.234E+0V;\""},
        {"-0009.870E-3V;", "\"'-0009.870E-3V;\""},
        {"@SUM(A1:A9)  \r", "\"'@SUM(A1:A9)  \\r\""},
        {"=a,\"b\"       \r", "\"'=a,\"\"b\"\"       \\r\""},
        {"\t=1+2        \r", "\\t=1+2        \\r"},
        {"\r=1+2        \r", "\\r=1+2        \\r"},
        {"DC -1.999   V\r", "DC -1.999   V\\r"},
        {" -1.999     V\r", "\" -1.999     V\\r\""},
        {"'=1+2        \r", "'=1+2        \\r"},
    };
    for (const ReplyCellCase& each : cases) {
        SCOPED_TRACE(each.reply);
        ASSERT_EQ(each.reply.size(), 14U);
        const std::vector<std::string> rows =
            rowsOf(csvOf(LogBytes().opening().record(each.reply).bytes()));
        ASSERT_EQ(rows.size(), 2U);
        EXPECT_EQ(rows[1].substr(0, each.cell.size() + 3), "1," + each.cell + ",");
    }
}

TEST(CsvTable, LeavesTheTimeEmptyWithoutAClosingLine) {
    const std::vector<std::string> rows = rowsOf(csvOf(LogBytes().opening().records(2).bytes()));
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[1], "1,DC  1.234   V\\r,DC,1.234,V,");
    EXPECT_EQ(rows[2], "2,DC  1.234   V\\r,DC,1.234,V,");
}

TEST(CsvTable, HasOnlyTheHeaderForARunWithoutReadings) {
    EXPECT_EQ(csvOf(LogBytes().completeRun(0).bytes()),
              "reading,reply,mode,value,unit,estimated_time\r\n");
}

struct StampCase {
    const char* date;
    const char* time;
    std::optional<std::string> iso;  // of the stamp, when it names a real moment
};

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
            EXPECT_EQ(isoTimeText(*seconds * 1000), *each.iso);
        }
    }
}

struct SpreadCase {
    const char* name;
    Stamp start;
    Stamp end;
    int readings;
    std::optional<std::string> first;
    std::optional<std::string> last;
};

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
        ASSERT_EQ(timeline.has_value(), each.first.has_value());
        if (timeline) {
            EXPECT_EQ(isoTimeText(timeline->readingMilliseconds(0)), *each.first);
            const auto lastIndex = static_cast<std::size_t>(each.readings - 1);
            EXPECT_EQ(isoTimeText(timeline->readingMilliseconds(lastIndex)), *each.last);
        }
    }
}

}  // namespace
}  // namespace dmm::prn
