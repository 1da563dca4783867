// The scales the charts share: round axis limits and ticks, where a value falls between two
// limits, and the prefix that suits the size of a series' values.
//
// A step is 1, 2 or 5 times a power of ten, so that every tick reads as a round number. A unit
// that takes an SI prefix (V, A, Ohm, F, Hz, W, S) is given the prefix in which the largest
// value of the series is at least 1 and below 1000; %, dB, K, C and values without a unit are
// left in the unit they were shown in.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dmmprn/reading/unit_series.h"

namespace dmm::prn {

struct Axis {
    double low = 0.0;
    double high = 1.0;
    double step = 1.0;
    int decimals = 0;  // for the tick labels
};

// Round limits around [low, high] with about `intervals` steps between ticks; a step of at
// least `smallestStep` (1 for reading numbers).
Axis roundAxis(double low, double high, int intervals = 5, double smallestStep = 0.0);

// Every tick from `low` to `high`, one step apart.
std::vector<double> axisTicks(const Axis& axis);

// Where `value` falls between `from` (at axis.low) and `to` (at axis.high).
double placeOnAxis(const Axis& axis, double value, double from, double to);

struct ValueRange {
    double lowest = 0.0;
    double highest = 0.0;
};

// The smallest and largest value of a series that has at least one.
ValueRange valueRange(const UnitSeries& series);

// The series that have a value to chart, in their order.
std::vector<const UnitSeries*> chartedSeries(const ShapedRun& run);

// A series' values in the unit that suits them: multiply a value by `factor` to have it in
// `unit`. `unit` spells micro as µ in UTF-8.
struct ChartUnit {
    std::string unit;
    double factor = 1.0;
};

ChartUnit fittingUnit(const UnitSeries& series);

// `text` with µ spelled u, for a terminal without UTF-8.
std::string asciiUnit(std::string_view text);

}  // namespace dmm::prn
