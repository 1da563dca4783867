// Small logs for the chart tests: replies of the usual layout built from a value, and runs
// made of them.
#pragma once

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "support/log_bytes.h"

namespace dmm::testing {

// "DC  -1.234 V" padded to 13 bytes, then the closing CR.
inline std::string meterReply(std::string_view mode, double value, std::string_view unit,
                              int decimals = 3) {
    std::array<char, 32> number{};
    static_cast<void>(std::snprintf(number.data(), number.size(), "%.*f", decimals, value));
    std::string text = std::string(mode) + " " + number.data() + " " + std::string(unit);
    text.resize(13, ' ');
    return text + "\r";
}

inline std::string paddedReply(std::string_view text) {
    std::string reply(text);
    reply.resize(13, ' ');
    return reply + "\r";
}

// One wave of `count` readings between -amplitude and +amplitude.
inline double wave(int index, int count, double amplitude) {
    constexpr double turn = 6.283185307179586;
    return amplitude * std::sin(turn * index / count);
}

}  // namespace dmm::testing
