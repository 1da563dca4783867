/*
 * Turns a parsed log into shapes and per-unit series in two passes. The first reads each reply's
 * shape and files it under its base unit, storing numbers as shown together with their prefix
 * factors. The second runs once the whole log has been seen, because only then is it known whether
 * the units agree and which reading is largest; it picks the display unit and rescales the points.
 */
#include "dmmprn/reading/unit_series.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace dmm::prn {
namespace {

// A series while it is being gathered: values as the replies gave them, each with the factor
// of its prefix, so that a value already in the unit shown is kept exactly as it came.
struct Gathering {
    // The points, prefixFactors and decimals run in parallel: one index means the same reading in
    // all three, so they must grow together.
    UnitSeries series;
    std::vector<double> prefixFactors;
    std::vector<int> decimals;  // of each value as shown
    std::string firstUnit;
    bool unitsAgree = true;
    // Below any magnitude, so that even a first reading of 0 sets the largest unit and factor.
    double largest = -1.0;
    std::string largestUnit;
    double largestFactor = 1.0;
    double firstFactor = 1.0;
};

// Searches linearly and appends a series when the base unit is new, which keeps the series in
// order of first appearance. The reference holds only until the next append, so callers use it at
// once.
Gathering& seriesFor(std::vector<Gathering>& all, const std::string& baseUnit) {
    auto found = std::find_if(all.begin(), all.end(), [&](const Gathering& each) {
        return each.series.baseUnit == baseUnit;
    });
    if (found != all.end()) {
        return *found;
    }
    all.emplace_back();
    all.back().series.baseUnit = baseUnit;
    return all.back();
}

int decimalsOf(const std::string& valueText) {
    const std::size_t point = valueText.find('.');
    return point == std::string::npos ? 0 : static_cast<int>(valueText.size() - point - 1);
}

void addValue(Gathering& gathering, std::uint32_t reading, const ReplyShape& shape) {
    // Magnitudes are compared in the base unit: 999 mV counts as 0.999 and so ranks below 1.2 V.
    const double baseValue = shape.value * shape.prefixFactor;
    if (gathering.series.points.empty()) {
        gathering.firstUnit = shape.unit;
        gathering.firstFactor = shape.prefixFactor;
    } else if (shape.unit != gathering.firstUnit) {
        gathering.unitsAgree = false;
    }
    if (std::fabs(baseValue) > gathering.largest) {
        gathering.largest = std::fabs(baseValue);
        gathering.largestUnit = shape.unit;
        gathering.largestFactor = shape.prefixFactor;
    }
    gathering.series.points.push_back({reading, shape.value});
    gathering.prefixFactors.push_back(shape.prefixFactor);
    gathering.decimals.push_back(decimalsOf(shape.valueText));
}

UnitSeries finish(Gathering gathering) {
    UnitSeries series = std::move(gathering.series);
    // A unit that gave only overloads or blanks has no prefix to choose from, so its base unit is
    // shown.
    if (series.points.empty()) {
        series.displayUnit = series.baseUnit;
        return series;
    }
    const bool agree = gathering.unitsAgree;
    series.displayUnit = agree ? gathering.firstUnit : gathering.largestUnit;
    const double factor = agree ? gathering.firstFactor : gathering.largestFactor;
    for (std::size_t index = 0; index < series.points.size(); ++index) {
        // Equal factors give exactly 1, which leaves the value untouched. For 12.34 mV shown in V
        // the scale is 0.001, its logarithm -3, and the decimals become 2 + 3 = 5.
        const double scale = gathering.prefixFactors[index] / factor;
        series.points[index].value *= scale;
        const int shifted =
            gathering.decimals[index] - static_cast<int>(std::lround(std::log10(scale)));
        // Starts from 0, so a negative shift, as when k values are shown without prefix, never
        // lowers the count below zero.
        series.decimals = std::max(series.decimals, shifted);
    }
    return series;
}

}  // namespace

ShapedRun shapeRun(const ParsedLog& log) {
    ShapedRun run;
    run.shapes.reserve(log.readings.size());
    std::vector<Gathering> gathering;
    for (const Reading& reading : log.readings) {
        // Pushed even when the reply has no shape, so that shapes keep the same indices as the
        // log's readings.
        run.shapes.push_back(readReplyShape(reading.reply));
        const auto& shape = run.shapes.back();
        if (!shape) {
            ++run.unshaped;
        } else if (shape->kind == ValueKind::number) {
            addValue(seriesFor(gathering, shape->baseUnit), reading.number, *shape);
        } else if (shape->unit.empty()) {
            ++run.overloadsWithoutUnit;  // a blank always has a unit
        } else if (shape->kind == ValueKind::overload) {
            ++seriesFor(gathering, shape->baseUnit).series.overloads;
        } else {
            ++seriesFor(gathering, shape->baseUnit).series.blanks;
        }
    }
    for (Gathering& each : gathering) {
        run.series.push_back(finish(std::move(each)));
    }
    return run;
}

}  // namespace dmm::prn
