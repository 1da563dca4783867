/*
 * Chooses a chart's size and look from the facts about its output: an asked size comes first, then
 * the terminal's window, then the fixed fallback.
 */
#include "dmmprn/output/output_look.h"

#include <algorithm>

namespace dmm::prn {

ChartSize plotSize(const std::optional<ChartSize>& asked, const OutputFacts& facts) {
    if (asked) {
        return *asked;
    }
    if (facts.terminal && facts.window) {
        return {facts.window->columns, std::max(facts.window->rows - 1, 1)};
    }
    return sizeWithoutTerminal;
}

ChartLook chartLook(ChartSize size, const OutputFacts& facts) {
    // An empty value does not refuse colour.
    const bool colourRefused = facts.noColour != nullptr && facts.noColour[0] != '\0';
    return {size.columns, size.rows, facts.utf8, facts.terminal && !colourRefused};
}

}  // namespace dmm::prn
