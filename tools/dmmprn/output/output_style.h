// The style of the plot on the output it goes to: its size, its characters and its colour.
//
// A --size the user gives holds. A terminal gives its window size, less one row so that the
// shell's prompt after the chart does not scroll its first line away; any other output gets
// 80 × 24. UTF-8 locales get braille and box drawing, others ASCII. Colour needs a terminal
// that can show it (a TERM that is set and not "dumb") and no NO_COLOR with a value in the
// environment (the common convention: an empty NO_COLOR counts as none).
#pragma once

#include <optional>

#include "dmmprn/output/chart_style.h"

namespace dmm::prn {

struct OutputFacts {
    bool terminal = false;
    std::optional<ChartSize> window;
    bool utf8 = false;
    const char* noColour = nullptr;  // the value of NO_COLOR, if set
    const char* term = "xterm";      // the value of TERM, if set
};

inline constexpr ChartSize sizeWithoutTerminal{80, 24};

ChartSize plotSize(const std::optional<ChartSize>& asked, const OutputFacts& facts);

ChartStyle chartStyle(ChartSize size, const OutputFacts& facts);

}  // namespace dmm::prn
