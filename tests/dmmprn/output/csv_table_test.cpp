// The CSV table: header, one row per reading with its visible reply, shape and status, fields
// quoted where they must be, and the reading times and elapsed seconds of the run.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dmmprn/output/csv_table.h"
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
    writer.record("DC          V\r");
    writer.stopMark().reason(userAbortedText).closing("03-01-2000", "09:00:10");
    const std::string run = ",2000-03-01T09:00:00";
    const std::vector<std::string> expected = {
        "reading,reply,mode,value,unit,estimated_time,status,elapsed_s,run,base_value,base_unit",
        "1,DC -1.999   V\\r,DC,-1.999,V,2000-03-01T09:00:02.000,ok,2.000" + run + ",-1.999,V",
        "2,OH   O.L MOhm\\r,OH,,MOhm,2000-03-01T09:00:04.000,overload,4.000" + run + ",,Ohm",
        "3,\"garbage,\"\"x\"\"  \\r\",,,,2000-03-01T09:00:06.000,unknown,6.000" + run + ",,",
        "4,\\x1B[2J\\x00\\n  ab   \\r,,,,2000-03-01T09:00:08.000,unknown,8.000" + run + ",,",
        "5,DC          V\\r,DC,,V,2000-03-01T09:00:10.000,blank,10.000" + run + ",,V",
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
    EXPECT_EQ(rows[1], "1,DC  1.234   V\\r,DC,1.234,V,,ok,,2000-03-01T09:05:07,1.234,V");
    EXPECT_EQ(rows[2], "2,DC  1.234   V\\r,DC,1.234,V,,ok,,2000-03-01T09:05:07,1.234,V");
}

// Elapsed seconds in plain decimals, also past a minute and past a day, the readings spread
// over the run as their estimated times are.
TEST(CsvTable, GivesTheSecondsSinceTheRunsStartAsAPlainNumber) {
    LogBytes writer;
    writer.opening("12-31-1999", "23:00:00").records(3).stopMark().reason(userAbortedText);
    writer.closing("01-01-2000", "01:00:01");
    const std::vector<std::string> rows = rowsOf(csvOf(writer.bytes()));
    ASSERT_EQ(rows.size(), 4U);
    const std::vector<std::string> elapsed = {"2400.333", "4800.667", "7201.000"};
    for (std::size_t index = 0; index < elapsed.size(); ++index) {
        const std::string& row = rows[index + 1];
        EXPECT_NE(row.find(",ok," + elapsed[index] + ",1999-12-31T23:00:00,"), std::string::npos)
            << row;
    }
}

TEST(CsvTable, HasOnlyTheHeaderForARunWithoutReadings) {
    EXPECT_EQ(csvOf(LogBytes().completeRun(0).bytes()),
              "reading,reply,mode,value,unit,estimated_time,status,elapsed_s,run,base_value,"
              "base_unit\r\n");
}

}  // namespace
}  // namespace dmm::prn
