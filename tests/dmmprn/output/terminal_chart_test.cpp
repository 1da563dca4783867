// The terminal chart: golden pictures at a fixed size, compared character for character, and
// the promises every chart keeps (its size, plain ASCII without UTF-8, colour only as a tint).
//
// The golden files are in tests/dmmprn/golden. After a deliberate change of the picture, run
// the test with DMM_UPDATE_GOLDEN=1 to write them anew, and read the difference before
// committing it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "dmmprn/output/terminal_chart.h"
#include "dmmprn/reading/unit_series.h"
#include "output/chart_fixtures.h"
#include "parsed_log.h"

namespace dmm::prn {
namespace {

using testing::LogBytes;
using testing::meterReply;
using testing::paddedReply;
using testing::parsed;
using testing::wave;

std::string chartOf(const std::string& bytes, const ChartStyle& style) {
    const ParsedLog log = parsed(bytes);
    return terminalChart(log, shapeRun(log), style);
}

std::string oneUnit() {
    LogBytes log;
    log.opening();
    for (int index = 0; index < 48; ++index) {
        log.record(meterReply("DC", 2.5 + wave(index, 48, 1.25), "V"));
    }
    return log.stopMark().reason(userAbortedText).closing().bytes();
}

// Volts, then kilohms, then volts again: each panel has a gap where the other unit was read.
std::string twoUnits() {
    LogBytes log;
    log.opening();
    for (int index = 0; index < 90; ++index) {
        if (index >= 30 && index < 60) {
            log.record(meterReply("OHM", 4.7 + 0.05 * (index - 30), "kOhm", 2));
        } else {
            log.record(meterReply("AC", 0.23 + wave(index, 30, 0.01), "V", 4));
        }
    }
    return log.stopMark().reason(userAbortedText).closing().bytes();
}

// Overloads, a blank, replies of no known shape, and no closing line: the run was cut off.
std::string overloadsAndGaps() {
    LogBytes log;
    log.opening();
    for (int index = 0; index < 40; ++index) {
        if (index % 9 == 4) {
            log.record(paddedReply("DC  O.L mV"));
        } else if (index == 20) {
            log.record(paddedReply("DC mV"));
        } else if (index == 30 || index == 31) {
            log.record(std::string("\x1b[2J  garbage\r"));
        } else {
            log.record(meterReply("DC", 150.0 + 3.0 * index, "mV", 1));
        }
    }
    return log.bytes();
}

std::string flatSeries() {
    LogBytes log;
    log.opening();
    log.records(25, meterReply("DC", 0.5, "V"));
    return log.stopMark().reason(userAbortedText).closing().bytes();
}

// 8000 readings of a slow sawtooth with a little ripple, as the logger's limit ends a run.
std::string fullRun() {
    LogBytes log;
    log.opening("03-01-2000", "09:00:00");
    for (int index = 0; index < 8000; ++index) {
        log.record(meterReply("DC", (index % 2000) / 1000.0 - 1.0 + wave(index, 40, 0.05), "V"));
    }
    return log.stopMark().reason(maximumReachedText).closing("03-01-2000", "10:06:40").bytes();
}

std::string goldenPath(const std::string& name) {
    return std::string(DMM_PRN_GOLDEN_DIR) + "/" + name + ".txt";
}

void expectGolden(const std::string& name, const std::string& chart) {
    const std::string path = goldenPath(name);
    if (std::getenv("DMM_UPDATE_GOLDEN") != nullptr) {  // NOLINT(concurrency-mt-unsafe)
        std::ofstream(path, std::ios::binary) << chart;
        return;
    }
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file) << "no golden chart " << path;
    const std::string golden{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(chart, golden) << "the chart as drawn now:\n" << chart;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::size_t columnsOf(const std::string& line) {
    std::size_t columns = 0;
    for (const char byte : line) {
        columns += (static_cast<unsigned char>(byte) & 0xC0U) != 0x80U ? 1 : 0;
    }
    return columns;
}

std::string withoutColour(const std::string& text) {
    std::string plain;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '\x1b') {
            index = text.find('m', index);
            continue;
        }
        plain += text[index];
    }
    return plain;
}

constexpr ChartStyle goldenStyle{64, 18, true, false};

struct GoldenCase {
    const char* name;
    std::string (*log)();
    ChartStyle style;
};

const std::vector<GoldenCase>& goldenCases() {
    static const std::vector<GoldenCase> cases = {
        {"one_unit", oneUnit, goldenStyle},
        {"two_units", twoUnits, goldenStyle},
        {"overloads_and_gaps", overloadsAndGaps, goldenStyle},
        {"flat_series", flatSeries, goldenStyle},
        {"full_run_8000", fullRun, {80, 24, true, false}},
        {"two_units_ascii", twoUnits, {64, 18, false, false}},
        {"overloads_and_gaps_ascii", overloadsAndGaps, {64, 18, false, false}},
    };
    return cases;
}

// Braille dots of a cell: bits 0x01 and 0x08 are its top row of dots.
unsigned brailleBits(const std::string& line, std::size_t byteIndex) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(line[at]); };
    return ((byte(byteIndex) & 0x0FU) << 12U | (byte(byteIndex + 1) & 0x3FU) << 6U |
            (byte(byteIndex + 2) & 0x3FU)) -
           0x2800U;
}

// 2000 readings of 1 V and one of 5 V fall 50 or more to a dot column: the spike is the
// panel's maximum, and its dot is the top dot of the panel's top row, above the flat line.
TEST(TerminalChart, LosesNoPeakWhereManyReadingsShareADotColumn) {
    LogBytes log;
    log.opening();
    for (int index = 0; index < 2001; ++index) {
        log.record(meterReply("DC", index == 1234 ? 5.0 : 1.0, "V"));
    }
    const std::string chart =
        chartOf(log.stopMark().reason(userAbortedText).closing().bytes(), {60, 12, true, false});
    const std::vector<std::string> lines = linesOf(chart);
    ASSERT_GE(lines.size(), 3U);
    EXPECT_NE(lines[1].find("max 5 V"), std::string::npos) << chart;
    // The highest row with a dot holds one dot cell, above the 4 V tick, with a dot in its
    // top row of dots: the 5 V reading's own.
    const auto dotCells = [](const std::string& line) {
        std::vector<unsigned> cells;
        for (std::size_t at = 0; at + 2 < line.size(); ++at) {
            const auto second = static_cast<unsigned char>(line[at + 1]);
            if (line[at] == '\xe2' && second >= 0xA0U && second <= 0xA3U) {
                if (const unsigned bits = brailleBits(line, at); bits != 0) {
                    cells.push_back(bits);
                }
                at += 2;
            }
        }
        return cells;
    };
    std::size_t row = 2;
    while (row < lines.size() && dotCells(lines[row]).empty()) {
        ++row;
    }
    ASSERT_LT(row, lines.size()) << chart;
    const std::size_t fourVolts = static_cast<std::size_t>(
        std::find_if(lines.begin(), lines.end(),
                     [](const std::string& line) { return line.rfind("4 V", 0) == 0; }) -
        lines.begin());
    EXPECT_LT(row, fourVolts) << chart;
    const std::vector<unsigned> cells = dotCells(lines[row]);
    ASSERT_EQ(cells.size(), 1U) << chart;
    EXPECT_NE(cells.front() & 0x09U, 0U) << chart;
}

TEST(TerminalChart, DrawsTheGoldenPictures) {
    for (const GoldenCase& each : goldenCases()) {
        SCOPED_TRACE(each.name);
        expectGolden(each.name, chartOf(each.log(), each.style));
    }
}

TEST(TerminalChart, KeepsToItsSizeAtEverySize) {
    const std::vector<std::pair<int, int>> sizes = {{30, 8},   {64, 18}, {80, 24},
                                                    {200, 60}, {31, 40}, {120, 9}};
    for (const GoldenCase& each : goldenCases()) {
        const std::string bytes = each.log();
        for (const auto& [columns, rows] : sizes) {
            SCOPED_TRACE(std::string(each.name) + " at " + std::to_string(columns) + "x" +
                         std::to_string(rows));
            const std::string chart = chartOf(bytes, {columns, rows, each.style.unicode, false});
            const auto lines = linesOf(chart);
            EXPECT_LE(lines.size(), static_cast<std::size_t>(rows));
            EXPECT_EQ(chart.back(), '\n');
            for (const std::string& line : lines) {
                EXPECT_LE(columnsOf(line), static_cast<std::size_t>(columns)) << line;
            }
        }
    }
}

TEST(TerminalChart, FallsBackToPlainAsciiWithoutUtf8) {
    // µ in a unit, braille dots and box lines all have ASCII stand-ins.
    LogBytes log;
    log.opening();
    for (int index = 0; index < 30; ++index) {
        log.record(meterReply("DC", 12.0 + wave(index, 30, 4.0), "uA", 1));
    }
    for (const GoldenCase& each : goldenCases()) {
        SCOPED_TRACE(each.name);
        for (const std::string& bytes : {log.bytes(), each.log()}) {
            const std::string chart = chartOf(bytes, {70, 20, false, false});
            for (const char byte : chart) {
                const auto code = static_cast<unsigned char>(byte);
                ASSERT_TRUE(byte == '\n' || (code >= 32 && code < 127)) << int{code};
            }
        }
    }
    EXPECT_NE(chartOf(log.bytes(), {70, 20, false, false}).find("uA"), std::string::npos);
    EXPECT_NE(chartOf(log.bytes(), {70, 20, true, false}).find("\u00B5A"), std::string::npos);
}

TEST(TerminalChart, ColourOnlyTintsTheDots) {
    for (const GoldenCase& each : goldenCases()) {
        SCOPED_TRACE(each.name);
        const std::string plain = chartOf(each.log(), each.style);
        ChartStyle tinted = each.style;
        tinted.colour = true;
        const std::string coloured = chartOf(each.log(), tinted);
        EXPECT_NE(coloured, plain);
        EXPECT_EQ(withoutColour(coloured), plain);
    }
}

TEST(TerminalChart, SaysSoWhenNothingHasAValue) {
    LogBytes log;
    log.opening().records(3, paddedReply("DC  O.L V")).records(2, "ERROR 12345678");
    const std::string chart = chartOf(log.bytes(), goldenStyle);
    EXPECT_NE(chart.find("5 readings, none with a value to chart"), std::string::npos);
    EXPECT_NE(chart.find("Gaps: 3 overloads, 0 blanks, 2 replies of no known shape"),
              std::string::npos);
}

TEST(TerminalChart, NamesTheUnitsThatFindNoRoom) {
    LogBytes log;
    log.opening();
    for (const char* unit : {"V", "A", "Hz", "F"}) {
        log.records(3, meterReply("X", 1.0, unit));
    }
    const std::string chart = chartOf(log.bytes(), {40, 12, true, false});
    EXPECT_NE(chart.find("V: min"), std::string::npos);
    EXPECT_NE(chart.find("A: min"), std::string::npos);
    EXPECT_EQ(chart.find("Hz: min"), std::string::npos);
    EXPECT_NE(chart.find("Not shown for want of rows: Hz F"), std::string::npos);
}

}  // namespace
}  // namespace dmm::prn
