// The scales both charts share: the tick table of round axes, the ticks themselves, and the
// prefix that suits a series.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dmmprn/output/chart_axis.h"

namespace dmm::prn {
namespace {

// Checks how a value range becomes an axis, how the axis yields ticks and positions, and which
// unit prefix a series gets. roundAxis() picks a step of 1, 2 or 5 times a power of ten and widens
// the limits to multiples of it; axisTicks() and placeOnAxis() then work from that Axis alone.
// fittingUnit() is separate and looks at the values of a series in the unit they are shown in.
struct TickRow {
    double low;
    double high;
    int intervals;
    double smallestStep;
    Axis expected;
};

TEST(ChartAxis, PutsTicksOnRoundNumbers) {
    // For 0.3 to 1.7 in 5 intervals, 1.4 / 5 = 0.28 goes up to a step of 0.5, and the limits move
    // out to 0 and 2. With 7 intervals the step is 0.2 and the axis runs from 0.2 to 1.8, which is
    // 8 steps: the count guides the step but does not cap it. A smallest step of 1 keeps 1 to 3 in
    // 8 intervals from getting ticks at fractions.
    const std::vector<TickRow> table = {
        {0.3, 1.7, 5, 0.0, {0.0, 2.0, 0.5, 1}},
        {0.3, 1.7, 7, 0.0, {0.2, 1.8, 0.2, 1}},
        {-1.5, 1.5, 4, 0.0, {-2.0, 2.0, 1.0, 0}},
        {-1.5, 1.5, 1, 0.0, {-5.0, 5.0, 5.0, 0}},
        {1.0, 8000.0, 7, 1.0, {0.0, 8000.0, 2000.0, 0}},
        {1.0, 48.0, 5, 1.0, {0.0, 50.0, 10.0, 0}},
        {1.0, 3.0, 8, 1.0, {1.0, 3.0, 1.0, 0}},
        {0.0012, 0.0019, 5, 0.0, {0.001, 0.002, 0.0002, 4}},  // a rounding error costs a step
        {150.0, 267.0, 4, 0.0, {150.0, 300.0, 50.0, 0}},
        {0.5, 0.5, 4, 0.0, {0.45, 0.55, 0.05, 2}},  // one value: 10 % around it
        {0.0, 0.0, 4, 0.0, {-1.0, 1.0, 0.5, 1}},    // zero: one unit around it
        {-3e-9, 2e-9, 5, 0.0, {-3e-9, 2e-9, 1e-9, 9}},
        {1e9, 3.5e9, 5, 0.0, {1e9, 3.5e9, 5e8, 0}},
        {7.0, 2.0, 5, 0.0, {2.0, 7.0, 1.0, 0}},  // limits in either order
    };
    for (const TickRow& row : table) {
        SCOPED_TRACE(std::to_string(row.low) + " .. " + std::to_string(row.high) + " in " +
                     std::to_string(row.intervals));
        const Axis axis = roundAxis(row.low, row.high, row.intervals, row.smallestStep);
        // The tolerance is a millionth of the step, since the table's steps reach from 1e-9 to 5e8
        // and no fixed tolerance would suit both.
        EXPECT_NEAR(axis.low, row.expected.low, row.expected.step * 1e-6);
        EXPECT_NEAR(axis.high, row.expected.high, row.expected.step * 1e-6);
        EXPECT_NEAR(axis.step, row.expected.step, row.expected.step * 1e-6);
        EXPECT_EQ(axis.decimals, row.expected.decimals);
    }
}

TEST(ChartAxis, ListsEveryTickOnceFromLowToHigh) {
    // From 0.2 to 1.8 in steps of 0.2 there are 8 intervals and so 9 ticks, both ends included.
    const std::vector<double> ticks = axisTicks(roundAxis(0.3, 1.7, 7));
    ASSERT_EQ(ticks.size(), 9U);
    for (std::size_t index = 0; index < ticks.size(); ++index) {
        EXPECT_NEAR(ticks[index], 0.2 + 0.2 * static_cast<double>(index), 1e-12);
    }
    EXPECT_EQ(axisTicks(Axis{-1.0, 1.0, 1.0, 0}), (std::vector<double>{-1.0, 0.0, 1.0}));
    // The axis's low end maps to 100 and its high end to 0. The value 0.5 lies three quarters of
    // the way up, hence 100 - 75 = 25.
    EXPECT_DOUBLE_EQ(placeOnAxis(Axis{-1.0, 1.0, 1.0, 0}, 0.5, 100.0, 0.0), 25.0);
}

UnitSeries seriesOf(const std::string& baseUnit, const std::string& displayUnit,
                    const std::vector<double>& values) {
    UnitSeries series;
    series.baseUnit = baseUnit;
    series.displayUnit = displayUnit;
    for (std::size_t index = 0; index < values.size(); ++index) {
        // Readings are numbered from 1.
        series.points.push_back({static_cast<std::uint32_t>(index + 1), values[index]});
    }
    return series;
}

// The factor turns values in the series' display unit into the expected unit: 0.0012 V times 1e3
// is 1.2 mV.
struct PrefixRow {
    UnitSeries series;
    std::string unit;
    double factor;
};

TEST(ChartAxis, GivesEachSeriesTheFittingPrefix) {
    // The largest value decides: 999 mV stays in mV, 1000 mV becomes 1 V, and 4.7 next to 4700
    // kOhm goes to MOhm.
    const std::vector<PrefixRow> table = {
        {seriesOf("V", "V", {0.0012, 0.0019}), "mV", 1e3},
        {seriesOf("V", "V", {-1.5, 1.5}), "V", 1.0},
        {seriesOf("V", "mV", {150.0, 999.0}), "mV", 1.0},
        {seriesOf("V", "mV", {150.0, 1000.0}), "V", 1e-3},
        {seriesOf("Ohm", "kOhm", {4.7, 4700.0}), "MOhm", 1e-3},
        {seriesOf("A", "uA", {0.5, 0.9}), "nA", 1e3},
        {seriesOf("A", "\u00B5A", {12.0, 30.0}), "\u00B5A", 1.0},
        {seriesOf("F", "pF", {0.001}), "pF", 1.0},       // nothing below pico
        {seriesOf("Hz", "GHz", {5000.0}), "GHz", 1.0},   // nothing above giga
        {seriesOf("V", "mV", {0.0, 0.0}), "mV", 1.0},    // zero keeps the unit shown
        {seriesOf("%", "%", {0.001, 0.002}), "%", 1.0},  // no prefixes for these
        {seriesOf("dB", "dB", {3000.0}), "dB", 1.0},
        {seriesOf("C", "C", {0.02}), "C", 1.0},
        {seriesOf("", "", {0.0012}), "", 1.0},
    };
    for (const PrefixRow& row : table) {
        // Reads the first point, so every row of the table needs at least one value.
        SCOPED_TRACE(row.series.displayUnit + " " + std::to_string(row.series.points[0].value));
        const ChartUnit unit = fittingUnit(row.series);
        EXPECT_EQ(unit.unit, row.unit);
        EXPECT_DOUBLE_EQ(unit.factor, row.factor);
    }
    EXPECT_EQ(asciiUnit("\u00B5A"), "uA");
    EXPECT_EQ(asciiUnit("kOhm"), "kOhm");
}

}  // namespace
}  // namespace dmm::prn
