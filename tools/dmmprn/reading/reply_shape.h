// The usual layout of a meter's reply: a mode field, a signed decimal value and a unit.
//
// The logger keeps a reply as raw bytes; here it is read as a display line. The meters of
// this family send 14 bytes: the mode in two columns (two blanks when the meter shows none),
// the value in seven, the unit in four, then CR:
//   "DC -1.234   V\r"   "DC-1.9999   V\r"   "OH    O.LMOhm\r"   "    1.234KOhm\r"
// A reply of other columns is read as words: MODE [sign] VALUE UNIT, the sign apart from the
// digits or not, the unit glued to the value or not. The mode is a short word of letters. The
// value is a decimal number, an overload mark made of O, 0, the point and L ("O.L", "0L",
// "OL."), or nothing at all while the meter shows a blank. The unit is a known unit (V, A,
// Ohm, F, Hz, dB, ...) with at most one prefix of p, n, u or µ, m, k or K, M, G; a capital K
// is written out as k and DB as dB, so that one unit is one series. Any other reply, and any
// reply with a control byte before its closing CR or LF, has no shape: nothing is guessed.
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
