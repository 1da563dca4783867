/*
 * Turns a settings text into a LineSettings and works out how long characters take on such a line.
 * parseLineSettings() first normalizes the text, then reads the port from its first five
 * characters and splits the rest at the commas. The first four items are read by position, the
 * others as options collected in an Options object. Whatever a helper cannot read ends in
 * unreadable(), so a LineSettings is returned only when the whole text was understood.
 */
#include "meter/line_settings.h"

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "fault/failure.h"

namespace dmm {
namespace {

constexpr std::string_view openLocation = "MeterLink::open";

// Does not return, which is why the helpers can call it as their last statement without giving a
// value.
[[noreturn]] void unreadable() {
    raiseFailure(FailureKind::badFileName, openLocation);
}

char upper(char c) {
    // std::toupper is undefined for negative values other than EOF, and a plain char may be
    // negative, hence the cast first.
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

// Empty items are kept, so \"1200,N,,2\" gives four items with an empty third, which dataBitsOf()
// refuses. A comma at the end leaves an empty last item, which is refused as an option. The views
// point into the caller's text and must not outlive it.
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
    // Five digits make at most 99999, so the sum below cannot overflow and one range test at the
    // end is enough: 65535 passes, 65536 does not. Leading zeros count as digits, so \"000300\" is
    // refused.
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

int portOf(std::string_view text) {
    // The size test comes first because it makes the indexing below valid, and also the substr(5)
    // in parseLineSettings().
    if (text.size() < 5 || text.substr(0, 3) != "COM" || text[4] != ':') {
        unreadable();
    }
    if (text[3] == '1') {
        return 1;
    }
    if (text[3] == '2') {
        return 2;
    }
    unreadable();
}

std::uint16_t bitRateOf(std::string_view item) {
    const auto rate = unsignedNumber(item);
    // A rate of 0 is refused here because lineTime() divides by the rate.
    if (!rate || *rate == 0) {
        unreadable();
    }
    return *rate;
}

Parity parityOf(std::string_view item) {
    if (item == "N") {
        return Parity::none;
    }
    if (item == "O") {
        return Parity::odd;
    }
    if (item == "E") {
        return Parity::even;
    }
    if (item == "M") {
        return Parity::mark;
    }
    if (item == "S") {
        return Parity::space;
    }
    unreadable();
}

int dataBitsOf(std::string_view item) {
    if (item.size() != 1 || item[0] < '5' || item[0] > '8') {
        unreadable();
    }
    return item[0] - '0';
}

StopBits stopBitsOf(std::string_view item) {
    if (item == "1") {
        return StopBits::one;
    }
    if (item == "1.5") {
        return StopBits::oneAndHalf;
    }
    if (item == "2") {
        return StopBits::two;
    }
    unreadable();
}

// A control-line option "CS", "DS" or "CD", optionally followed by its time limit.
void readTimeLimit(std::string_view item, std::optional<std::uint16_t>& limit) {
    // A limit that is already set means the option came twice. \"CS\" alone stores 0 and not an
    // empty optional, so a second \"CS\" is still noticed.
    if (limit) {
        unreadable();
    }
    const auto digits = item.substr(2);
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

void readOption(std::string_view item, Options& options) {
    const auto name = item.substr(0, 2);
    // RS takes no number and is compared as a whole item, so \"RS5\" is refused; the other options
    // are told by their first two letters and may have digits after them.
    if (item == "RS") {
        if (options.rs) {
            unreadable();
        }
        options.rs = true;
    } else if (name == "CS") {
        readTimeLimit(item, options.cs);
    } else if (name == "DS") {
        readTimeLimit(item, options.ds);
    } else if (name == "CD") {
        readTimeLimit(item, options.cd);
    } else {
        unreadable();
    }
}

}  // namespace

LineSettings parseLineSettings(std::string_view text) {
    // Owns the characters that `view` and the items point into, so it has to live until the last
    // item is read. The settings returned hold no views.
    const std::string plain = normalized(text);
    const std::string_view view = plain;
    LineSettings settings;
    settings.port = portOf(view);
    const auto items = splitItems(view.substr(5));
    constexpr std::size_t positionalItems = 4;
    if (items.size() < positionalItems) {
        unreadable();
    }
    settings.bitRate = bitRateOf(items[0]);
    settings.parity = parityOf(items[1]);
    settings.dataBits = dataBitsOf(items[2]);
    settings.stopBits = stopBitsOf(items[3]);
    Options options;
    for (std::size_t i = positionalItems; i < items.size(); ++i) {
        readOption(items[i], options);
    }
    settings.rtsHeldOff = options.rs;
    settings.ctsTimeoutMs = options.cs.value_or(0);
    settings.dsrTimeoutMs = options.ds.value_or(0);
    settings.cdTimeoutMs = options.cd.value_or(0);
    return settings;
}

std::chrono::nanoseconds lineTime(const LineSettings& settings, std::size_t characters) {
    // Counted in half bits, for 1.5 stop bits.
    const long long stopHalfBits = settings.stopBits == StopBits::one          ? 2
                                   : settings.stopBits == StopBits::oneAndHalf ? 3
                                                                               : 4;
    const long long parityBits = settings.parity == Parity::none ? 0 : 1;
    // With 7 data bits, no parity and 2 stop bits this is 2 * (1 + 7 + 0) + 4 = 20 half bits. At
    // 1200 bits per second, 14 characters then take 280 * 1'000'000'000 / 2400 = 116'666'666 ns;
    // multiplying before dividing keeps the rounding loss below one nanosecond.
    const long long halfBits = 2 * (1 + settings.dataBits + parityBits) + stopHalfBits;
    constexpr long long nanosecondsPerSecond = 1'000'000'000;
    return std::chrono::nanoseconds(halfBits * static_cast<long long>(characters) *
                                    nanosecondsPerSecond / (2LL * settings.bitRate));
}

}  // namespace dmm
