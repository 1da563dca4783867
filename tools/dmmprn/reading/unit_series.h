// The readings of a run grouped by unit, for the chart and the summary.
//
// Readings are grouped by the unit without its prefix, so a meter that ranges from mV to V
// gives one series. A series is shown in the unit its readings were shown in when they all
// agree, and otherwise in the unit of its largest reading. Overloads and blanks belong to
// their unit's series but have no value: they, and readings in another unit, leave gaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dmmprn/reading/log_parser.h"
#include "dmmprn/reading/reply_shape.h"

namespace dmm::prn {

struct SeriesPoint {
    std::uint32_t reading = 0;
    double value = 0.0;  // in the series' display unit
};

struct UnitSeries {
    std::string baseUnit;     // empty for values shown without a unit
    std::string displayUnit;  // the unit the values are given in, prefix included
    std::vector<SeriesPoint> points;
    // The digits after the point of the finest reading, in the display unit: the meter's
    // resolution (999.0 mV in a series shown in V gives 4).
    int decimals = 0;
    std::size_t overloads = 0;
    std::size_t blanks = 0;
};

struct ShapedRun {
    std::vector<std::optional<ReplyShape>> shapes;  // one per reading
    std::vector<UnitSeries> series;                 // in the order of each unit's first reading
    std::size_t unshaped = 0;                       // replies without the usual layout
    std::size_t overloadsWithoutUnit = 0;
};

ShapedRun shapeRun(const ParsedLog& log);

}  // namespace dmm::prn
