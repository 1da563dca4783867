/*
 * Works out the numbers behind a chart's scales, without drawing anything. roundAxis widens a
 * range of values to round limits, and axisTicks and placeOnAxis then rely on the Axis it returns
 * having a positive step and a high above its low. Separately, fittingUnit picks a prefix for a
 * series from its largest magnitude and gives the factor that converts its values.
 */
#include "dmmprn/output/chart_axis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

namespace dmm::prn {
namespace {

constexpr int maxDecimals = 12;
constexpr double slack = 1e-9;  // keeps a limit that is a whole number of steps where it is

struct Prefix {
    std::string_view text;
    int exponent;
};

// Order carries meaning here. The first and last entries are the bounds fittingUnit clamps to, so
// exponents must rise; and µ comes before u so that a search by exponent finds µ, while a unit
// shown with u is still recognised.
constexpr std::array<Prefix, 9> prefixes = {{{"p", -12},
                                             {"n", -9},
                                             {"\xC2\xB5", -6},
                                             {"u", -6},
                                             {"m", -3},
                                             {"", 0},
                                             {"k", 3},
                                             {"M", 6},
                                             {"G", 9}}};

constexpr std::array<std::string_view, 10> prefixedUnits = {"V", "A",  "Ohm", "OHM", "ohm",
                                                            "F", "Hz", "HZ",  "W",   "S"};

bool takesPrefix(std::string_view baseUnit) {
    return std::find(prefixedUnits.begin(), prefixedUnits.end(), baseUnit) != prefixedUnits.end();
}

// Takes what stands in front of the base unit as the prefix: "mV" with "V" leaves "m", and "V"
// with "V" leaves the empty prefix of exponent 0. Null means that the front part is no known
// prefix.
const Prefix* prefixOf(std::string_view displayUnit, std::string_view baseUnit) {
    if (displayUnit.size() < baseUnit.size()) {
        return nullptr;
    }
    const std::string_view text = displayUnit.substr(0, displayUnit.size() - baseUnit.size());
    const auto* found = std::find_if(prefixes.begin(), prefixes.end(),
                                     [&](const Prefix& each) { return each.text == text; });
    return found == prefixes.end() ? nullptr : found;
}

// The result is dereferenced unchecked, so the exponent must be one in the table: a multiple of 3
// from -12 to 9.
const Prefix& prefixForExponent(int exponent) {
    return *std::find_if(prefixes.begin(), prefixes.end(),
                         [&](const Prefix& each) { return each.exponent == exponent; });
}

}  // namespace

// Values from 0.3 to 9.7 with 5 intervals give a rough step of 1.88, which is rounded up to 2; the
// limits become 0 and 10.
Axis roundAxis(double low, double high, int intervals, double smallestStep) {
    if (high < low) {
        std::swap(low, high);
    }
    // Values equal but for the last bits of a unit conversion are one value: a range that
    // narrow has no round step that a double can hold.
    constexpr double sameValue = 1e-9;
    if (high - low <= sameValue * std::max(std::fabs(low), std::fabs(high))) {
        // A flat series still needs some height: 5 alone becomes 4.5 to 5.5, and 0 alone becomes
        // -1 to 1.
        const double pad = low == 0.0 ? 1.0 : std::fabs(low) * 0.1;
        low -= pad;
        high += pad;
    }
    const double rough = (high - low) / std::max(intervals, 1);
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    const double residual = rough / magnitude;
    double step = magnitude * (residual <= 1.0   ? 1.0
                               : residual <= 2.0 ? 2.0
                               : residual <= 5.0 ? 5.0
                                                 : 10.0);
    // Reading numbers 1 to 3 would get a step of 0.5; a smallest step of 1 keeps ticks off half
    // readings.
    step = std::max(step, smallestStep);
    Axis axis;
    axis.step = step;
    axis.low = std::floor(low / step + slack) * step;
    axis.high = std::ceil(high / step - slack) * step;
    if (axis.low > low) {  // the slack rounded across a limit by a rounding error
        axis.low -= step;
    }
    if (axis.high < high) {
        axis.high += step;
    }
    // Keeps the span above zero, since placeOnAxis divides by it.
    if (axis.high <= axis.low) {
        axis.high = axis.low + step;
    }
    // A step of 0.05 has a logarithm of about -1.3, whose floor is -2, so labels get 2 decimals.
    // Steps of 1 and more come out at 0 or below and are clamped to 0.
    const int decimals = static_cast<int>(-std::floor(std::log10(step) + slack));
    axis.decimals = std::clamp(decimals, 0, maxDecimals);
    return axis;
}

std::vector<double> axisTicks(const Axis& axis) {
    std::vector<double> found;
    for (int index = 0;; ++index) {
        // Multiplying from the low limit keeps rounding errors from adding up tick by tick; the
        // slack below saves the last tick from being lost to such an error.
        const double value = axis.low + index * axis.step;
        if (value > axis.high + axis.step * slack) {
            break;
        }
        found.push_back(value);
    }
    return found;
}

double placeOnAxis(const Axis& axis, double value, double from, double to) {
    // `from` may be the larger one, as for rows counted downwards: on an axis of 0 to 10, the
    // value 2.5 between 100 and 0 falls at 75. Values outside the axis are not clamped.
    return from + (value - axis.low) / (axis.high - axis.low) * (to - from);
}

ValueRange valueRange(const UnitSeries& series) {
    const auto [lowest, highest] = std::minmax_element(
        series.points.begin(), series.points.end(),
        [](const SeriesPoint& one, const SeriesPoint& other) { return one.value < other.value; });
    return {lowest->value, highest->value};
}

std::vector<const UnitSeries*> chartedSeries(const ShapedRun& run) {
    std::vector<const UnitSeries*> charted;
    for (const UnitSeries& series : run.series) {
        if (!series.points.empty()) {
            // The pointers lead into `run`, which must outlive the list and keep its series
            // unchanged.
            charted.push_back(&series);
        }
    }
    return charted;
}

// A largest value of 0.0047 shown in V has a logarithm of about -2.33; a third of that rounds down
// to -1, so the exponent is -3 and the result is mV with factor 1000.
ChartUnit fittingUnit(const UnitSeries& series) {
    ChartUnit asShown{series.displayUnit, 1.0};
    const Prefix* shown = prefixOf(series.displayUnit, series.baseUnit);
    if (series.points.empty() || !takesPrefix(series.baseUnit) || shown == nullptr) {
        return asShown;
    }
    const ValueRange range = valueRange(series);
    const double largest = std::max(std::fabs(range.lowest), std::fabs(range.highest));
    // Zero and infinity have no usable logarithm to choose a prefix by.
    if (largest == 0.0 || !std::isfinite(largest)) {
        return asShown;
    }
    const double inBase = std::log10(largest) + shown->exponent;
    // The slack keeps an exact 1000 from falling into the lower prefix through rounding. Values
    // beyond the table stay with p or G.
    const int exponent = std::clamp(static_cast<int>(std::floor(inBase / 3.0 + slack)) * 3,
                                    prefixes.front().exponent, prefixes.back().exponent);
    const Prefix& fitting = prefixForExponent(exponent);
    return {std::string(fitting.text) + series.baseUnit,
            std::pow(10.0, shown->exponent - fitting.exponent)};
}

std::string asciiUnit(std::string_view text) {
    std::string ascii;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text.substr(index, 2) == "\xC2\xB5") {
            ascii += 'u';
            // µ takes two bytes in UTF-8; this steps over the second.
            ++index;
        } else {
            ascii += text[index];
        }
    }
    return ascii;
}

}  // namespace dmm::prn
