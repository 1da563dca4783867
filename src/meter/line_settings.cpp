/*
 * Turns a settings text such as "COM2: 1200, N, 7, 2, RS, CS, DS, CD" into a LineSettings, and
 * works out how long characters take on a line set that way. parseLineSettings() normalizes the
 * text, takes the port word off the front and splits the rest at commas; the first four items are
 * read by position, the others as options in free order. An item that does not fit raises a
 * failure through unreadable(), so the caller gets complete settings or none.
 */
#include "meter/line_settings.h"

#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "fault/failure.h"

namespace dmm {
namespace {

constexpr std::string_view openLocation = "MeterLink::open";

// Being noreturn, it lets meaningOf() end without a return value when no word matches.
[[noreturn]] void unreadable() {
    raiseFailure(FailureKind::badFileName, openLocation);
}

char upper(char c) {
    // toupper() is defined for unsigned char values and EOF, so a negative char has to be
    // converted first.
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// The text without blanks and tabs, letters in upper case.
std::string normalized(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (c != ' ' && c != '\t') {
            result += upper(c);
        }
    }
    return result;
}

// Empty items are kept: an empty list gives one empty item, and a trailing comma adds one, which
// readOption() then refuses. The views point into the caller's text.
std::vector<std::string_view> splitItems(std::string_view list) {
    std::vector<std::string_view> items;
    std::size_t start = 0;
    while (true) {
        const auto comma = list.find(',', start);
        items.push_back(list.substr(start, comma - start));
        if (comma == std::string_view::npos) {
            return items;
        }
        start = comma + 1;
    }
}

// A decimal number from 0 to 65535 that fills the whole text.
std::optional<std::uint16_t> unsignedNumber(std::string_view digits) {
    // Five digits make at most 99999, so the sum below cannot overflow 32 bits; "65536" gets past
    // this check and is refused by the range test.
    if (digits.empty() || digits.size() > 5) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// A word of the settings text and what it stands for.
template <typename Value>
struct Word {
    std::string_view text;
    Value value;
};

template <typename Value, std::size_t count>
Value meaningOf(const std::array<Word<Value>, count>& words, std::string_view text) {
    for (const Word<Value>& word : words) {
        if (word.text == text) {
            return word.value;
        }
    }
    unreadable();
}

constexpr std::size_t portWordLength = 5;
constexpr std::array<Word<int>, 2> portWords{{{"COM1:", 1}, {"COM2:", 2}}};

constexpr std::array<Word<Parity>, 5> parityWords{{
    {"N", Parity::none},
    {"O", Parity::odd},
    {"E", Parity::even},
    {"M", Parity::mark},
    {"S", Parity::space},
}};

constexpr std::array<Word<StopBits>, 3> stopBitsWords{{
    {"1", StopBits::one},
    {"1.5", StopBits::oneAndHalf},
    {"2", StopBits::two},
}};

// A control-line option: its two letters, then its time limit, if any.
constexpr std::size_t controlLineWordLength = 2;

std::uint16_t bitRateOf(std::string_view item) {
    const auto rate = unsignedNumber(item);
    // Zero is refused here because lineTime() divides by the bit rate.
    if (!rate || *rate == 0) {
        unreadable();
    }
    return *rate;
}

int dataBitsOf(std::string_view item) {
    if (item.size() != 1 || item[0] < '5' || item[0] > '8') {
        unreadable();
    }
    return item[0] - '0';
}

// A control-line option "CS", "DS" or "CD", optionally followed by its time limit.
void readTimeLimit(std::string_view item, std::optional<std::uint16_t>& limit) {
    // A limit that already has a value means the option was given twice. "CS" alone stores 0 and
    // "CS500" stores 500, so a bare option also counts as given.
    if (limit) {
        unreadable();
    }
    const auto digits = item.substr(controlLineWordLength);
    if (digits.empty()) {
        limit = 0;
        return;
    }
    limit = unsignedNumber(digits);
    if (!limit) {
        unreadable();
    }
}

struct Options {
    bool rs = false;
    std::optional<std::uint16_t> cs;
    std::optional<std::uint16_t> ds;
    std::optional<std::uint16_t> cd;
};

using TimeLimit = std::optional<std::uint16_t> Options::*;
// Each word maps to the member of Options that takes its limit, so one code path in readOption()
// serves all three.
constexpr std::array<Word<TimeLimit>, 3> controlLineWords{{
    {"CS", &Options::cs},
    {"DS", &Options::ds},
    {"CD", &Options::cd},
}};

void readOption(std::string_view item, Options& options) {
    if (item == "RS") {
        if (options.rs) {
            unreadable();
        }
        options.rs = true;
        return;
    }
    // A match proves the item has at least two characters, which readTimeLimit() needs to cut off
    // the word.
    const TimeLimit limit = meaningOf(controlLineWords, item.substr(0, controlLineWordLength));
    readTimeLimit(item, options.*limit);
}

}  // namespace

LineSettings parseLineSettings(std::string_view text) {
    // Has to live until parsing is done: view and items refer to its characters.
    const std::string plain = normalized(text);
    const std::string_view view = plain;
    LineSettings settings;
    settings.port = meaningOf(portWords, view.substr(0, portWordLength));
    // The port word has matched by now, so the text has at least five characters and this substr()
    // cannot throw.
    const auto items = splitItems(view.substr(portWordLength));
    constexpr std::size_t positionalItems = 4;
    if (items.size() < positionalItems) {
        unreadable();
    }
    settings.bitRate = bitRateOf(items[0]);
    settings.parity = meaningOf(parityWords, items[1]);
    settings.dataBits = dataBitsOf(items[2]);
    settings.stopBits = meaningOf(stopBitsWords, items[3]);
    Options options;
    for (std::size_t i = positionalItems; i < items.size(); ++i) {
        readOption(items[i], options);
    }
    settings.rtsHeldOff = options.rs;
    // A missing option and one without a number both end up as 0 here.
    settings.ctsTimeoutMs = options.cs.value_or(0);
    settings.dsrTimeoutMs = options.ds.value_or(0);
    settings.cdTimeoutMs = options.cd.value_or(0);
    return settings;
}

// The bit rate must not be zero. At 1200 bits per second with no parity, 7 data bits and 2 stop
// bits, a character is 2 * (1 + 7) + 4 = 20 half bits, so 14 characters take 280 / 2400 s, or
// 116666666 ns after rounding down.
std::chrono::nanoseconds lineTime(const LineSettings& settings, std::size_t characters) {
    // Counted in half bits, for 1.5 stop bits.
    const long long stopHalfBits = settings.stopBits == StopBits::one          ? 2
                                   : settings.stopBits == StopBits::oneAndHalf ? 3
                                                                               : 4;
    const long long parityBits = settings.parity == Parity::none ? 0 : 1;
    const long long halfBits = 2 * (1 + settings.dataBits + parityBits) + stopHalfBits;
    constexpr long long nanosecondsPerSecond = 1'000'000'000;
    return std::chrono::nanoseconds(halfBits * static_cast<long long>(characters) *
                                    nanosecondsPerSecond / (2LL * settings.bitRate));
}

}  // namespace dmm
