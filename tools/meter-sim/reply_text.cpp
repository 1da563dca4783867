/*
 * Turns escaped text into raw bytes, cuts a script into replies, and makes up readings from an
 * index. A script is split at its raw line ends first and unescaped line by line afterwards, so an
 * escaped line feed becomes part of a reply instead of ending it. No state is kept between calls:
 * the same input gives the same text.
 */
#include "reply_text.h"

#include <array>
#include <cstdio>
#include <stdexcept>

namespace dmm::sim {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::string unescapeText(std::string_view text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            result += text[i];
            continue;
        }
        // Steps onto the character after the backslash; the check must come before the switch
        // reads it.
        if (++i == text.size()) {
            throw std::invalid_argument("a backslash ends the text");
        }
        switch (text[i]) {
            case 'r':
                result += '\r';
                break;
            case 'n':
                result += '\n';
                break;
            case 't':
                result += '\t';
                break;
            case '0':
                result += '\0';
                break;
            case '\\':
                result += '\\';
                break;
            case 'x': {
                // Each digit is bounds-checked before it is read, and a missing one counts as -1,
                // like a bad one. For \x1B, high is 1 and low is 11, giving 27.
                const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
                const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
                if (high < 0 || low < 0) {
                    throw std::invalid_argument("\\x needs two hex digits");
                }
                result += static_cast<char>(high * 16 + low);
                i += 2;
                break;
            }
            default:
                throw std::invalid_argument(std::string("unknown escape \\") + text[i]);
        }
    }
    return result;
}

std::vector<std::string> parseReplyScript(std::string_view script) {
    std::vector<std::string> replies;
    while (!script.empty()) {
        const auto end = script.find('\n');
        std::string_view line = script.substr(0, end);
        // Without a final LF, end is npos and the rest is consumed whole; end + 1 would wrap to 0
        // and the loop would never finish.
        script.remove_prefix(end == std::string_view::npos ? script.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);  // a script saved with CR LF line ends
        }
        if (!line.empty()) {
            replies.push_back(unescapeText(line));
        }
    }
    if (replies.empty()) {
        throw std::invalid_argument("the script holds no reply");
    }
    return replies;
}

std::string meterReading(unsigned index) {
    // A slow drift around 1.2345 V with a little jitter, in tenths of a millivolt.
    constexpr std::array<int, 8> jitter{0, 3, -2, 5, -4, 1, -1, 2};
    // Runs from -100 to 99, then starts over. Index 0 gives 12345 - 700 + 0 = 11645, sent as
    // +1.1645; index 199 gives 12345 + 693 + 2 = 13040. Values in this range have one digit before
    // the point, which keeps the text at 14 characters.
    const int drift = static_cast<int>(index % 200) - 100;
    const int value = 12345 + drift * 7 + jitter[index % jitter.size()];
    const char sign = value < 0 ? '-' : '+';
    const int magnitude = value < 0 ? -value : value;
    std::array<char, 32> text{};
    (void)std::snprintf(text.data(), text.size(), "DC  %c%d.%04d V\r", sign, magnitude / 10000,
                        magnitude % 10000);
    return text.data();
}

}  // namespace dmm::sim
