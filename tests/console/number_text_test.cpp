// Number texts: the sign position, seven significant digits rounded half up on the exact
// value, and the choice between the plain and the exponent form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "console/print_channel.h"

namespace dmm {
namespace {

struct SingleCase {
    const char* name;
    float value;
    // The first character is the sign position: a blank for zero, positive values and NaN, a minus
    // for negative values. No zero is written before the point.
    const char* text;
};

constexpr SingleCase singleCases[] = {
    {"one", 1.0F, " 1"},
    {"count limit", 8000.0F, " 8000"},
    {"zero", 0.0F, " 0"},
    {"negative zero", -0.0F, " 0"},
    {"half", 0.5F, " .5"},
    {"negative", -2.5F, "-2.5"},
    {"three places", 123.456F, " 123.456"},
    {"one third", 1.0F / 3.0F, " .3333333"},
    {"two thirds", 2.0F / 3.0F, " .6666667"},
    {"negative two thirds", -2.0F / 3.0F, "-.6666667"},
    {"seven digits", 1234567.0F, " 1234567"},
    {"largest seven digits", 9999999.0F, " 9999999"},
    {"ten to the sixth", 1e6F, " 1000000"},
    {"eight digits", 12345678.0F, " 1.234568E+07"},
    {"ten to the seventh", 1e7F, " 1E+07"},
    {"negative exponent form", -1e7F, "-1E+07"},
    {"ten to the minus seventh", 1e-7F, " .0000001"},
    {"ten to the minus eighth", 1e-8F, " 1E-08"},
    {"digit eight places after the point", 1.5e-7F, " 1.5E-07"},
    {"seven places after the point", 0.1234567F, " .1234567"},
    {"eight places after the point", 0.01234567F, " 1.234567E-02"},
    {"one tenth", 0.1F, " .1"},
    // Exact eighth digit 5: half up, where a binary round-half-even would go down.
    {"exact half rounds up", 12345665.0F, " 1.234567E+07"},
    {"exact half above a power of ten", 10000005.0F, " 1.000001E+07"},
    {"largest 24-bit integer", 16777215.0F, " 1.677722E+07"},
    // Just below a power of ten the rounding carries into a new leading digit.
    {"carry to one hundredth", 0.01F, " .01"},
    {"carry to ten to the minus fifth", 1e-5F, " .00001"},
    {"carry to ten to the eleventh", 1e11F, " 1E+11"},
    {"below one", 0.99999994F, " .9999999"},
    {"largest float", std::numeric_limits<float>::max(), " 3.402823E+38"},
    {"smallest normal", std::numeric_limits<float>::min(), " 1.175494E-38"},
    {"smallest subnormal", std::numeric_limits<float>::denorm_min(), " 1.401298E-45"},
    {"infinity", std::numeric_limits<float>::infinity(), " Inf"},
    {"negative infinity", -std::numeric_limits<float>::infinity(), "-Inf"},
    {"not a number", std::numeric_limits<float>::quiet_NaN(), " NaN"},
};

TEST(SingleText, FormsSignDigitsAndExponent) {
    for (const auto& testCase : singleCases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(singleText(testCase.value), testCase.text);
    }
}

TEST(SingleText, EveryReadingCountIsAPlainInteger) {
    for (int count = 1; count <= 8000; ++count) {
        // ASSERT stops at the first wrong count instead of reporting up to 8000 failures. A float
        // holds integers of this size exactly, so to_string gives the expected digits.
        ASSERT_EQ(singleText(static_cast<float>(count)), " " + std::to_string(count))
            << "count " << count;
    }
}

// Reuses the table with the sign flipped: " .3333333" must become "-.3333333", which also shows
// that rounding goes by magnitude and not towards positive infinity.
TEST(SingleText, NegativeValuesMirrorPositiveOnes) {
    for (const auto& testCase : singleCases) {
        const std::string text = testCase.text;
        // Skips rows that are already negative, both zeros, whose text has no minus, and NaN,
        // whose text starts with a blank but has no mirrored form.
        if (text.front() != ' ' || text == " 0" || std::isnan(testCase.value)) {
            continue;
        }
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(singleText(-testCase.value), "-" + text.substr(1));
    }
}

struct IntegerCase {
    std::int16_t value;
    const char* text;
};

// The minimum has no positive counterpart in 16 bits: 32768 does not fit, so its digits cannot
// come from negating the value within its own type.
constexpr IntegerCase integerCases[] = {
    {0, " 0"},
    {2, " 2"},
    {-2, "-2"},
    {10, " 10"},
    {std::numeric_limits<std::int16_t>::max(), " 32767"},
    {std::numeric_limits<std::int16_t>::min(), "-32768"},
};

TEST(IntegerText, SignPositionAndDigits) {
    for (const auto& testCase : integerCases) {
        SCOPED_TRACE(testCase.value);
        EXPECT_EQ(integerText(testCase.value), testCase.text);
    }
}

}  // namespace
}  // namespace dmm
