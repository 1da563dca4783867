// The summary: per-unit statistics, and what it says about runs that ended in every way.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "dmmprn/output/run_summary.h"
#include "parsed_log.h"
#include "support/log_bytes.h"

namespace dmm::prn {
namespace {

using testing::parsed;

using testing::LogBytes;

// Builds logs in memory, parses and shapes them, and checks the statistics and the text made from
// them. The first test compares the numbers of unitStatistics with the rows summaryText prints for
// the same run; the second looks for the sentences that belong to each way a log can end. Both go
// through parsed() and shapeRun(), so a change in parsing or in the choice of units shows up here
// too.
TEST(RunSummary, GivesMinimumMaximumAndMeanPerUnit) {
    LogBytes writer;
    writer.opening().record("DC  999.0  mV\r").record("DC  1.500   V\r").record("DC  0.L     V\r");
    writer.record("DC  -.500   V\r").record("AC  2.000  mA\r").record("DC          V\r");
    writer.stopMark().reason(userAbortedText).closing();
    const ParsedLog log = parsed(writer.bytes());
    const ShapedRun run = shapeRun(log);
    // The five DC volt readings, overload and blank included, form one series and the AC reading
    // another. The check must stop the test, since both series are indexed below.
    ASSERT_EQ(run.series.size(), 2U);
    const UnitStatistics volts = unitStatistics(run.series[0]);
    EXPECT_EQ(volts.unit, "V");  // mixed prefixes: the unit of the largest value
    EXPECT_EQ(volts.values, 3U);
    EXPECT_DOUBLE_EQ(volts.minimum, -0.5);
    EXPECT_DOUBLE_EQ(volts.maximum, 1.5);
    EXPECT_EQ(run.series[0].decimals, 4);  // 999.0 mV is 0.9990 V
    // The mean is compared with a tolerance because the order of the additions may change its last
    // bits.
    EXPECT_NEAR(volts.mean, (0.999 + 1.5 - 0.5) / 3, 1e-12);
    EXPECT_EQ(volts.overloads, 1U);
    EXPECT_EQ(volts.blanks, 1U);
    const UnitStatistics amps = unitStatistics(run.series[1]);
    EXPECT_EQ(amps.unit, "mA");
    EXPECT_DOUBLE_EQ(amps.mean, 2.0);
    const std::string text = summaryText(log, run);
    EXPECT_NE(text.find("Readings:     6\n"), std::string::npos) << text;
    std::istringstream lines(text);
    std::vector<std::vector<std::string>> rows;
    // Each line is split into words so that the comparison does not depend on column widths.
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        rows.emplace_back(std::istream_iterator<std::string>(words),
                          std::istream_iterator<std::string>());
    }
    // The columns are unit, values, minimum, maximum, mean, overloads and blanks. The mean has one
    // decimal more than its series: 1.999 / 3 shows as 0.66633 for four decimals, and 2 mA as
    // 2.0000 for three.
    const std::vector<std::string> voltRow = {"V", "3", "-0.5", "1.5", "0.66633", "1", "1"};
    const std::vector<std::string> ampRow = {"mA", "1", "2", "2", "2.0000", "0", "0"};
    EXPECT_NE(std::find(rows.begin(), rows.end(), voltRow), rows.end()) << text;
    EXPECT_NE(std::find(rows.begin(), rows.end(), ampRow), rows.end()) << text;
}

struct EndingCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;  // each must appear in the summary
};

TEST(RunSummary, SaysHowTheRunEnded) {
    // Has no stop mark and no closing line, so the cases below can cut it or add to it.
    const std::string twoRecords = LogBytes().opening().records(2).bytes();
    // The added bytes begin with ESC, which a terminal would act on if the summary repeated them
    // raw.
    std::string withGarbage = LogBytes().opening().records(1).bytes() + "\x1b]0;pwned\x07";
    // The offsets follow from the log's layout: an opening of 57 bytes and a record of 42 put the
    // first unreadable byte at 99. Cutting 20 bytes off the second record leaves 22, of which 8
    // belong to the reply. The cut inside the reason keeps the 15 bytes of the stop mark and 10 of
    // the reason.
    const std::vector<EndingCase> cases = {
        {"complete",
         LogBytes().completeRun(2, maximumReachedText).bytes(),
         {"Run started:  03-01-2000 09:05:07\n",
          "Run ended:    03-01-2000 09:05:10, 0:00:03 after the start\n", "Readings:     2\n",
          "Stop reason:  MAXIMUM LOOP VALUE REACHED\n"}},
        {"stopped before the first reading",
         LogBytes().completeRun(0).bytes(),
         {"Readings:     0\n", "Stop reason:  USER ABORTED OPERATION\n"}},
        {"no stop mark",
         twoRecords,
         {"Run ended:    not recorded (no closing line)\n",
          "Stop reason:  none: the run did not stop normally (no stop mark)\n",
          "Note:         The log ends without its closing line"}},
        {"last record cut short",
         twoRecords.substr(0, twoRecords.size() - 20),
         {"Readings:     1\n", "reading 2, is cut short with 8 of its 14 reply bytes"}},
        {"cut inside the reason",
         LogBytes()
             .opening()
             .records(1)
             .stopMark()
             .reason(userAbortedText)
             .bytes()
             .substr(0, 57 + 42 + 15 + 10),
         {"Stop reason:  not recorded (the log ends after its stop mark)\n",
          "The file ends inside the stop reason."}},
        {"complete, with zero bytes after it",
         LogBytes().completeRun(2).bytes() + std::string(512, '\0'),
         {"Readings:     2\n",
          "Note:         The log is complete; 512 zero bytes follow its closing line"}},
        {"zero bytes after a record",
         twoRecords + std::string(512, '\0'),
         {"Readings:     2\n", "the readings before them are read, the rest of the run is lost"}},
        {"unreadable bytes",
         withGarbage,
         {"Readings:     1\n", "From byte 99 on (in a reading record) the file does not have"}},
    };
    for (const EndingCase& each : cases) {
        SCOPED_TRACE(each.name);
        const ParsedLog log = parsed(each.bytes);
        const std::string text = summaryText(log, shapeRun(log));
        // Lines are looked for as substrings: one ending in a newline pins the end of its line, so
        // "Readings:     2" cannot match 20, while the others leave the rest of the sentence free.
        for (const std::string& line : each.lines) {
            EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line << "\n" << text;
        }
        EXPECT_EQ(text.find('\x1b'), std::string::npos);
        // A log that is complete has lost nothing, so its summary must not speak of loss.
        if (log.ending == Ending::complete) {
            EXPECT_EQ(text.find("is lost"), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace dmm::prn
