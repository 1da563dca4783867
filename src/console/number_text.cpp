// Number texts: a sign position and the digits of an integer or a single-precision value.
//
// A single is rounded to 7 significant digits, half up, on its exact decimal value. The
// value is expanded exactly (every float is a 24-bit integer times a power of two, so a
// short big decimal suffices), which keeps a float whose 8th digit is exactly 5, such as
// 12345665, from rounding the way a binary round-half-even would.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "console/print_channel.h"

namespace dmm {
namespace {

constexpr int significantDigits = 7;

// value = digits × 10^exponent; digits most significant first, no leading zeros.
struct DecimalValue {
    std::string digits;
    int exponent = 0;
};

// A non-negative integer as decimal digits, least significant first.
class BigDecimal {
public:
    explicit BigDecimal(std::uint32_t value) {
        do {
            digits_.push_back(static_cast<std::uint8_t>(value % 10));
            value /= 10;
        } while (value != 0);
    }

    void multiplyBy(unsigned factor) {
        unsigned carry = 0;
        for (auto& digit : digits_) {
            const unsigned product = digit * factor + carry;
            digit = static_cast<std::uint8_t>(product % 10);
            carry = product / 10;
        }
        for (; carry != 0; carry /= 10) {
            digits_.push_back(static_cast<std::uint8_t>(carry % 10));
        }
    }

    std::string text() const {
        std::string result;
        result.reserve(digits_.size());
        std::for_each(digits_.rbegin(), digits_.rend(), [&result](std::uint8_t digit) {
            result.push_back(static_cast<char>('0' + digit));
        });
        return result;
    }

private:
    std::vector<std::uint8_t> digits_;
};

// The exact decimal value of a finite, positive float.
DecimalValue exactDecimal(float magnitude) {
    const auto bits = std::bit_cast<std::uint32_t>(magnitude);
    const std::uint32_t fraction = bits & 0x7FFFFFU;
    const auto biasedExponent = static_cast<int>((bits >> 23U) & 0xFFU);
    const std::uint32_t mantissa = biasedExponent == 0 ? fraction : (fraction | 0x800000U);
    const int binaryExponent = (biasedExponent == 0 ? 1 : biasedExponent) - 150;

    BigDecimal number(mantissa);
    if (binaryExponent >= 0) {
        for (int i = 0; i < binaryExponent; ++i) {
            number.multiplyBy(2);
        }
        return {number.text(), 0};
    }
    // m × 2^-n = m × 5^n × 10^-n
    for (int i = 0; i < -binaryExponent; ++i) {
        number.multiplyBy(5);
    }
    return {number.text(), binaryExponent};
}

void dropTrailingZeros(DecimalValue& value) {
    while (value.digits.size() > 1 && value.digits.back() == '0') {
        value.digits.pop_back();
        ++value.exponent;
    }
}

// Rounds to at most 7 significant digits; a following digit of 5 or more rounds up.
DecimalValue roundToSignificant(DecimalValue value) {
    const auto kept = static_cast<std::size_t>(significantDigits);
    if (value.digits.size() > kept) {
        const bool roundUp = value.digits[kept] >= '5';
        value.exponent += static_cast<int>(value.digits.size() - kept);
        value.digits.resize(kept);
        if (roundUp) {
            auto position = value.digits.rbegin();
            for (; position != value.digits.rend() && *position == '9'; ++position) {
                *position = '0';
            }
            if (position == value.digits.rend()) {
                value.digits.insert(value.digits.begin(), '1');  // 9999999 became 10000000
            } else {
                ++*position;
            }
        }
    }
    dropTrailingZeros(value);
    return value;
}

std::string plainForm(const DecimalValue& value) {
    const int k = static_cast<int>(value.digits.size());
    const int pointAt = k + value.exponent;
    if (value.exponent >= 0) {
        return value.digits + std::string(static_cast<std::size_t>(value.exponent), '0');
    }
    if (pointAt > 0) {
        const auto split = static_cast<std::size_t>(pointAt);
        return value.digits.substr(0, split) + "." + value.digits.substr(split);
    }
    return "." + std::string(static_cast<std::size_t>(-pointAt), '0') + value.digits;
}

std::string exponentForm(const DecimalValue& value) {
    std::string text(1, value.digits.front());
    if (value.digits.size() > 1) {
        text += "." + value.digits.substr(1);
    }
    const int exponent = value.exponent + static_cast<int>(value.digits.size()) - 1;
    const int magnitude = std::abs(exponent);
    text += exponent < 0 ? "E-" : "E+";
    text.push_back(static_cast<char>('0' + magnitude / 10));
    text.push_back(static_cast<char>('0' + magnitude % 10));
    return text;
}

std::string digitsOfMagnitude(float magnitude) {
    const DecimalValue value = roundToSignificant(exactDecimal(magnitude));
    const int k = static_cast<int>(value.digits.size());
    const bool plain =
        value.exponent >= -significantDigits && k + value.exponent <= significantDigits;
    return plain ? plainForm(value) : exponentForm(value);
}

}  // namespace

std::string integerText(std::int16_t value) {
    const int number = value;
    std::string text = number < 0 ? "-" : " ";
    return text + std::to_string(std::abs(number));
}

std::string singleText(float value) {
    if (std::isnan(value)) {
        return " NaN";
    }
    std::string text = std::signbit(value) && value != 0.0F ? "-" : " ";
    if (value == 0.0F) {
        return text + "0";
    }
    if (std::isinf(value)) {
        return text + "Inf";
    }
    // A whole value of at most 7 digits is its digits, whatever the rounding: the reading
    // count, printed twice per reading, never needs the exact decimal expansion.
    const float magnitude = std::fabs(value);
    if (magnitude < 1e7F && std::trunc(magnitude) == magnitude) {
        return text + std::to_string(static_cast<long>(magnitude));
    }
    return text + digitsOfMagnitude(magnitude);
}

}  // namespace dmm
