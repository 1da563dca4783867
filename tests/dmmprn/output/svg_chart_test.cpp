// The chart: one series path per unit with a point per value, new subpaths at gaps, and
// value axes at round numbers that hold every value.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "dmmprn/output/svg_chart.h"
#include "support/log_bytes.h"

namespace dmm::prn {
namespace {

using testing::LogBytes;

// Draws charts from generated logs and reads the SVG text back to count points and line breaks per
// series. chartOf() turns bytes into SVG, and seriesPaths() finds the series paths in it and fills
// one SeriesPath for each. This ties the tests to the path format: absolute M and L commands with
// "x,y", and the class written before the d attribute. The last test leaves the SVG aside and
// checks roundAxis() directly.
struct SeriesPath {
    std::size_t points = 0;
    std::size_t runs = 0;
    std::vector<double> ys;  // each point's height on the chart
};

// The d attributes of the series paths: every M or L command is a point "x,y", every M a run.
std::vector<SeriesPath> seriesPaths(const std::string& svg) {
    std::vector<SeriesPath> found;
    const std::string marker = "class=\"series\"";
    for (std::size_t at = svg.find(marker); at != std::string::npos;
         at = svg.find(marker, at + 1)) {
        // The leading space keeps an attribute such as id=" from matching, and 4 is the length of
        // the text searched for.
        const std::size_t start = svg.find(" d=\"", at) + 4;
        const std::size_t end = svg.find('"', start);
        const std::string d = svg.substr(start, end - start);
        SeriesPath path;
        // Only capital M and L count, so the relative h0 behind a lone value adds no point.
        for (std::size_t command = d.find_first_of("ML"); command != std::string::npos;
             command = d.find_first_of("ML", command + 1)) {
            ++path.points;
            path.runs += d[command] == 'M' ? 1U : 0U;
            const std::size_t comma = d.find(',', command);
            // atof stops at the first character that is not part of a number. Without a comma the
            // height is NaN, which fails a later comparison instead of passing as 0.
            path.ys.push_back(comma == std::string::npos ? NAN : std::atof(&d[comma + 1]));
        }
        found.push_back(std::move(path));
    }
    return found;
}

std::string chartOf(const std::string& bytes) {
    auto result = parseLog(bytes);
    // ASSERT macros need a function returning void, so the check is repeated below to return
    // early. An empty chart then gives no paths, where std::get would throw.
    EXPECT_TRUE(std::holds_alternative<ParsedLog>(result));
    if (!std::holds_alternative<ParsedLog>(result)) {
        return {};
    }
    const auto& log = std::get<ParsedLog>(result);
    return svgChart(log, shapeRun(log));
}

// Points and runs are parallel: entry n of both belongs to the nth series.
struct ChartCase {
    const char* name;
    std::vector<std::string> replies;
    std::vector<std::size_t> points;  // per series, in the order of first appearance
    std::vector<std::size_t> runs;
};

TEST(SvgChart, DrawsAPointPerValueAndBreaksTheLineAtGaps) {
    const std::string volts = "DC  1.234   V\r";
    const std::string millivolts = "DC  812.0  mV\r";
    const std::string amps = "DC  0.012   A\r";
    const std::string overload = "DC   O.L    V\r";
    const std::string blank = "DC          V\r";
    // Fourteen bytes like a real reply, holding an escape sequence and the characters that have a
    // meaning in XML.
    const std::string garbage = "\x1b[31m<&>\"'  \r\n";
    // In the first case the values are readings 1, 2, 4, 6 and 8, so the line has runs of 2, 1, 1
    // and 1. With two units, a reading of the other unit is a gap as well: volts at 1 and 3 make
    // two runs, and amps at 2, 4 and 5 make two, the last with two points.
    const std::vector<ChartCase> cases = {
        {"one unit, gaps", {volts, volts, overload, volts, garbage, volts, blank, volts}, {5}, {4}},
        {"autoranging is one series", {volts, millivolts, volts, millivolts}, {4}, {1}},
        {"two units alternating", {volts, amps, volts, amps, amps}, {2, 3}, {2, 2}},
        {"no value at all", {overload, garbage, blank}, {}, {}},
        {"no readings", {}, {}, {}},
    };
    for (const ChartCase& each : cases) {
        SCOPED_TRACE(each.name);
        LogBytes writer;
        writer.opening();
        for (const std::string& reply : each.replies) {
            writer.record(reply);
        }
        writer.stopMark().reason(userAbortedText).closing();
        const std::string svg = chartOf(writer.bytes());
        const std::vector<SeriesPath> paths = seriesPaths(svg);
        // Must stop on a mismatch, since the loop below indexes both expected lists by path.
        ASSERT_EQ(paths.size(), each.points.size());
        for (std::size_t index = 0; index < paths.size(); ++index) {
            EXPECT_EQ(paths[index].points, each.points[index]);
            EXPECT_EQ(paths[index].runs, each.runs[index]);
        }
        // XML 1.0 does not allow the escape character, so one in the output would make the whole
        // chart unreadable.
        EXPECT_EQ(svg.find('\x1b'), std::string::npos);
        EXPECT_NE(svg.find("</svg>"), std::string::npos);
    }
}

TEST(SvgChart, ShowsALoneValueAsADot) {
    const std::string svg =
        chartOf(LogBytes().opening().record("DC  1.000   V\r").record("XXXXXXXXXXXXXX").bytes());
    const std::vector<SeriesPath> paths = seriesPaths(svg);
    ASSERT_EQ(paths.size(), 1U);
    EXPECT_EQ(paths[0].points, 1U);
    // A subpath with only a move draws nothing. The zero-length line gives the stroke a place to
    // put its cap, which shows as a dot.
    EXPECT_NE(svg.find("h0\""), std::string::npos);
}

TEST(SvgChart, CarriesEveryReadingOfALongRun) {
    LogBytes writer;
    writer.opening();
    // The values alternate, so leaving out or merging neighbours would change the line, and the
    // count of 8000 would show it.
    for (int reading = 0; reading < 8000; ++reading) {
        writer.record(reading % 2 == 0 ? "DC  1.234   V\r" : "DC -0.500   V\r");
    }
    writer.stopMark().reason(maximumReachedText).closing();
    const std::vector<SeriesPath> paths = seriesPaths(chartOf(writer.bytes()));
    ASSERT_EQ(paths.size(), 1U);
    EXPECT_EQ(paths[0].points, 8000U);
    EXPECT_EQ(paths[0].runs, 1U);
}

// .059 V and 59.0 mV are one value; a conversion through the base unit can make them differ
// in their last bits, a range that no round step fits.
TEST(SvgChart, KeepsTheScaleWhenOneValueIsShownInTwoPrefixes) {
    for (const auto& [first, second] : {std::pair{"DC   .059   V\r", "DC   59.0  mV\r"},
                                        std::pair{"DC   2.010  V\r", "DC  2010.0 mV\r"}}) {
        SCOPED_TRACE(first);
        const std::string svg = chartOf(LogBytes()
                                            .opening()
                                            .record(first)
                                            .record(second)
                                            .record(first)
                                            .stopMark()
                                            .reason(userAbortedText)
                                            .closing()
                                            .bytes());
        // A range of a few last bits can lead to a division by zero or by almost zero, which would
        // turn up as these words in the coordinates.
        EXPECT_EQ(svg.find("nan"), std::string::npos);
        EXPECT_EQ(svg.find("inf"), std::string::npos);
        const auto paths = seriesPaths(svg);
        ASSERT_EQ(paths.size(), 1U);
        // The middle reading has the other prefix, so a difference in scaling would show as a bump
        // in a flat line.
        for (const double y : paths[0].ys) {
            EXPECT_NEAR(y, paths[0].ys.front(), 1e-6) << "one value drawn at two heights";
        }
    }
}

bool isRoundStep(double step) {
    // Scales the step to a number from 1 up to 10: 0.002 has a logarithm of about -2.7, rounded
    // down to -3, and gives 2. The 1e-9 covers a logarithm that falls just short of a whole
    // number, where a step of 0.001 would otherwise come out as 10 and be refused.
    const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    constexpr std::array<double, 3> roundMantissas = {1.0, 2.0, 5.0};
    return std::any_of(roundMantissas.begin(), roundMantissas.end(),
                       [&](double round) { return std::fabs(mantissa - round) < 1e-6; });
}

TEST(SvgChart, PutsValueAxesOnRoundNumbersAroundTheValues) {
    // Besides plain ranges, these cover a single value, zero alone, very small and very large
    // limits, and two neighbouring doubles, where the width is lost in rounding.
    const std::vector<std::pair<double, double>> ranges = {{0.3, 1.7},
                                                           {-1.999, -1.99},
                                                           {5.0, 5.0},
                                                           {0.0, 0.0},
                                                           {-3e-9, 2e-9},
                                                           {1.0, 8000.0},
                                                           {0.0012, 0.0013},
                                                           {-500.0, 999.9},
                                                           {12.34, 12.35},
                                                           {1e9, 3.5e9},
                                                           {std::nextafter(59.0, 0.0), 59.0}};
    for (const auto& [low, high] : ranges) {
        SCOPED_TRACE(std::to_string(low) + " .. " + std::to_string(high));
        const Axis axis = roundAxis(low, high);
        EXPECT_LE(axis.low, low);
        EXPECT_GE(axis.high, high);
        // Holds for a single value too: the axis must have a width, or placing a value on it would
        // divide by zero.
        EXPECT_LT(axis.low, axis.high);
        EXPECT_TRUE(isRoundStep(axis.step)) << axis.step;
        const double steps = (axis.high - axis.low) / axis.step;
        EXPECT_NEAR(steps, std::round(steps), 1e-6);
        EXPECT_GE(steps, 2.0);
        EXPECT_LE(steps, 12.0);
        // Together with the whole number of steps above, this puts every tick, the high end
        // included, on a multiple of the step.
        EXPECT_NEAR(axis.low / axis.step, std::round(axis.low / axis.step), 1e-6);
    }
    // An axis of reading numbers with just one reading: the smallest step of 1 keeps the ticks on
    // whole numbers, without decimals.
    const Axis readings = roundAxis(1.0, 1.0, 5, 1.0);
    EXPECT_EQ(readings.step, 1.0);
    EXPECT_EQ(readings.decimals, 0);
}

}  // namespace
}  // namespace dmm::prn
