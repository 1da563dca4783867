// A chart of a run for a terminal: value against reading number, one panel per unit, drawn
// in text of a given number of columns and rows.
//
// Each character cell of a panel holds a 2 × 4 grid of dots, shown as a braille character
// (U+2800 to U+28FF), so a panel of 70 columns and 8 rows has 140 × 32 dots. Consecutive
// readings are joined by a line of dots; an overload, a blank, a reply of no known shape or a
// reading in another unit breaks the line, and a lone value is a single dot. When many
// readings fall into one dot column, the column shows all of their values from lowest to
// highest, so no peak is lost. Without UTF-8 the same picture is drawn in ASCII: each cell
// shows its dots as one of ' . - \' : |', the axes in + - |.
//
// Layout, top to bottom: the run's line (start, end, reading count); per panel a title with
// minimum, maximum and mean and the panel's rows with their value ticks; below the last panel
// one reading axis for all, with the estimated time of day of the first and last reading;
// then a line that counts the gaps. Colour, when asked for, only tints the dots: the chart
// reads the same without it.
#pragma once

#include <string>

#include "dmmprn/output/chart_style.h"
#include "dmmprn/reading/log_parser.h"
#include "dmmprn/reading/unit_series.h"

namespace dmm::prn {

// At most `style.rows` lines, each ending in LF, none wider than `style.columns`.
std::string terminalChart(const ParsedLog& log, const ShapedRun& run, const ChartStyle& style);

}  // namespace dmm::prn
