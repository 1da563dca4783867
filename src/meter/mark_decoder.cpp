/*
 * Runs a three-state machine over the received bytes, one byte at a time, and hands characters to
 * the sink in the order they came.
 */
#include "meter/mark_decoder.h"

namespace dmm {
namespace {

constexpr unsigned char escape = 0xFF;
constexpr unsigned char errorMark = 0x00;

}  // namespace

// The state outlives the call: 0x41 0xFF hands on only 0x41, and a next call with 0x00 0x42 then
// hands on 0x42 with the error mark.
void MarkDecoder::feed(std::string_view bytes, ReceiveSink& sink) {
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        switch (state_) {
            case State::plain:
                if (value == escape) {
                    state_ = State::afterEscape;
                } else {
                    sink.character(value, false);
                }
                break;
            case State::afterEscape:
                if (value == errorMark) {
                    state_ = State::afterErrorMark;
                } else if (value == escape) {
                    sink.character(escape, false);
                    state_ = State::plain;
                } else {
                    // Not a mark the driver makes; keep both bytes as they came.
                    sink.character(escape, false);
                    sink.character(value, false);
                    state_ = State::plain;
                }
                break;
            case State::afterErrorMark:
                // The third byte is taken as it is, even when it is 0xFF, so it never begins a new
                // mark.
                sink.character(value, true);
                state_ = State::plain;
                break;
        }
    }
}

}  // namespace dmm
