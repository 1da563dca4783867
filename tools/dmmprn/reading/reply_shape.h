// The usual layout of a meter's reply: a mode field, a signed decimal value and a unit.
//
// The logger keeps a reply as raw bytes; here it is read as a display line of the form
//   MODE  [sign] VALUE  UNIT        e.g. "DC -1.234   V" followed by a CR
// The mode is a short word of letters. The value is a decimal number (the sign may stand
// apart from the digits), an overload mark made of O, 0, the point and L ("O.L", "0L"), or
// nothing at all while the meter shows a blank. The unit is a known unit (V, A, Ohm, F, Hz,
// ...) with at most one prefix of p, n, u or µ, m, k, M, G. Any other reply, and any reply
// with a control byte before its closing CR or LF, has no shape: nothing is guessed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dmm::prn {

enum class ValueKind { number, overload, blank };

struct ReplyShape {
    std::string mode;
    ValueKind kind = ValueKind::blank;
    std::string valueText;  // for a number: the decimal as shown, "-" or no sign, "0" before "."
    double value = 0.0;     // for a number: the value as shown, in `unit`
    std::string unit;       // as shown, with µ as UTF-8; may be empty when a value is shown
    std::string baseUnit;   // `unit` without its prefix
    double prefixFactor = 1.0;  // `value` times this is the value in `baseUnit`
};

std::optional<ReplyShape> readReplyShape(std::string_view reply);

}  // namespace dmm::prn
