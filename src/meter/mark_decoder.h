// Undoes the terminal driver's in-band marking of received characters.
//
// With marking on, the driver passes a character that came with a framing error as the
// three bytes 0xFF 0x00 c, a break as 0xFF 0x00 0x00, and a real 0xFF as 0xFF 0xFF; every
// other byte stands for itself. The decoder is fed the bytes as they are read, in pieces of
// any size (a mark may be split across two reads), and hands each character to a sink with
// its line-error mark. Pure.
#pragma once

#include <cstdint>
#include <string_view>

#include "meter/serial_port.h"

namespace dmm {

class MarkDecoder {
public:
    void feed(std::string_view bytes, ReceiveSink& sink);
    // Forgets a mark begun and not finished, e.g. when the input is discarded.
    void reset() { state_ = State::plain; }

private:
    enum class State : std::uint8_t { plain, afterEscape, afterErrorMark };
    State state_ = State::plain;
};

}  // namespace dmm
