// Line settings of the meter link and the parser of their settings text.
//
// A settings text names the port and the line, e.g. "COM1: 1200, N,7,2, RS, CS, DS, CD".
// Blanks and tabs are removed wherever they stand (also between the digits of a number) and
// letters may be in either case; then the text is "COMn:" followed by the comma-separated
// bit rate, parity letter, data bits and stop bits in this order, and after them any of the
// options RS, CSn, DSn, CDn (n in milliseconds, 0 when left out), each at most once, in any
// order. Anything else fails with 64 "Bad file name". The parser is pure.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dmm {

enum class Parity : std::uint8_t { none, odd, even, mark, space };

enum class StopBits : std::uint8_t { one, oneAndHalf, two };

struct LineSettings {
    int port = 1;  // 1 for COM1, 2 for COM2
    std::uint16_t bitRate = 1200;
    Parity parity = Parity::none;
    int dataBits = 7;  // 5 to 8
    StopBits stopBits = StopBits::two;
    bool rtsHeldOff = false;
    // Time limits for the control lines; 0: the line is not waited for.
    std::uint16_t ctsTimeoutMs = 0;
    std::uint16_t dsrTimeoutMs = 0;
    std::uint16_t cdTimeoutMs = 0;

    bool operator==(const LineSettings&) const = default;
};

// The time `characters` take on the line: each a start bit, its data bits, the parity bit if
// any and its stop bits (10 bit times with the meter's 7 data bits and 2 stop bits).
std::chrono::nanoseconds lineTime(const LineSettings& settings, std::size_t characters);

// The settings a text gives. Raises 64 "Bad file name" (at "MeterLink::open") when the text
// cannot be read.
LineSettings parseLineSettings(std::string_view text);

}  // namespace dmm
