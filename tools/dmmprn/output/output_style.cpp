/*
 * Derives a chart's size and style from the output's facts; chartStyle takes the size as given, so
 * plotSize's result can be passed to it.
 */
#include "dmmprn/output/output_style.h"

#include <algorithm>
#include <string_view>

namespace dmm::prn {

ChartSize plotSize(const std::optional<ChartSize>& asked, const OutputFacts& facts) {
    if (asked) {
        return *asked;
    }
    if (facts.terminal && facts.window) {
        // A 24-row window gives 23 rows, and a one-row window stays at 1 instead of 0.
        return {facts.window->columns, std::max(facts.window->rows - 1, 1)};
    }
    return sizeWithoutTerminal;
}

ChartStyle chartStyle(ChartSize size, const OutputFacts& facts) {
    const bool colourRefused = facts.noColour != nullptr && facts.noColour[0] != '\0';
    const std::string_view term = facts.term == nullptr ? "" : facts.term;
    const bool colourShown = !term.empty() && term != "dumb";
    return {size.columns, size.rows, facts.utf8, facts.terminal && colourShown && !colourRefused};
}

}  // namespace dmm::prn
