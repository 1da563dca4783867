// A self-contained SVG chart of a run: value against reading number, one panel per unit.
//
// Each panel has its own value axis with ticks at round numbers (1, 2 or 5 times a power of
// ten), labelled with the unit; the reading axis is the same in every panel. A series is one
// path: a new subpath starts after every gap (an overload, a blank, a reply without a value,
// a reading in another unit), and a lone value shows as a dot. The file needs no fonts,
// scripts or images from elsewhere, and every text in it is escaped for XML.
#pragma once

#include <string>

#include "dmmprn/output/chart_axis.h"
#include "dmmprn/reading/log_parser.h"
#include "dmmprn/reading/unit_series.h"

namespace dmm::prn {

std::string svgChart(const ParsedLog& log, const ShapedRun& run);

}  // namespace dmm::prn
