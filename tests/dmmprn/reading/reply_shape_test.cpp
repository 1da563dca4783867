// The reply-shape table: typical display lines, overloads, blanks, and garbage that must not
// be read as a value.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "dmmprn/reading/reply_shape.h"

namespace dmm::prn {
namespace {

// A reply and what should be read from it. When shaped is false the fields after it are only
// fillers, since the test goes on to the next row without comparing them.
struct ShapeCase {
    std::string reply;
    bool shaped;
    std::string mode;
    ValueKind kind;
    std::string valueText;
    double value;
    std::string unit;
    std::string baseUnit;
    double prefixFactor;
};

// The value text is tidied but not rounded: ".0123" gains a zero, "12." loses its point, "- 1.23"
// closes up to "-1.23" and a plus sign is dropped. Leading zeros stay in the text, so "0023" is
// kept while the value is 23. The single byte b5 before F comes out as the two UTF-8 bytes c2 b5.
TEST(ReplyShape, ReadsModeValueAndUnitOrNothing) {
    // An overload needs no unit, but a blank value does: "DC" with only a V reads as blank, while
    // "DC" with nothing after it has no shape. Both kinds leave the value text empty and the value
    // 0. The strings with b5 are split before the F because F is a hex digit and would otherwise
    // be taken into the escape.
    const std::vector<ShapeCase> cases = {
        // Typical replies.
        {"DC  1.234   V\r", true, "DC", ValueKind::number, "1.234", 1.234, "V", "V", 1.0},
        {"DC -1.999   V\r", true, "DC", ValueKind::number, "-1.999", -1.999, "V", "V", 1.0},
        {"AC  0.000  mV\r", true, "AC", ValueKind::number, "0.000", 0.0, "mV", "V", 1e-3},
        {"OH  12.34 kOhm", true, "OH", ValueKind::number, "12.34", 12.34, "kOhm", "Ohm", 1e3},
        {"OH  1.034 MOhm", true, "OH", ValueKind::number, "1.034", 1.034, "MOhm", "Ohm", 1e6},
        {"DC  .0123  uA\r", true, "DC", ValueKind::number, "0.0123", 0.0123, "uA", "A", 1e-6},
        {std::string("CA  47.5 \xb5"
                     "F\r"),
         true, "CA", ValueKind::number, "47.5", 47.5,
         "\xc2\xb5"
         "F",
         "F", 1e-6},
        {"FR  50.01  Hz\r", true, "FR", ValueKind::number, "50.01", 50.01, "Hz", "Hz", 1.0},
        {"TE  0023    C\r", true, "TE", ValueKind::number, "0023", 23.0, "C", "C", 1.0},
        {"CA  2.200  nF\n", true, "CA", ValueKind::number, "2.200", 2.2, "nF", "F", 1e-9},
        {"DC - 1.23   V\r", true, "DC", ValueKind::number, "-1.23", -1.23, "V", "V", 1.0},
        {"DC +1.23    V\r", true, "DC", ValueKind::number, "1.23", 1.23, "V", "V", 1.0},
        {"DC 12.       V", true, "DC", ValueKind::number, "12", 12.0, "V", "V", 1.0},
        {"DC   1.234V \r\n", true, "DC", ValueKind::number, "1.234", 1.234, "V", "V", 1.0},
        {"hF  0123     \r", true, "hF", ValueKind::number, "0123", 123.0, "", "", 1.0},
        // Overload and blank.
        {"OH   O.L MOhm\r", true, "OH", ValueKind::overload, "", 0.0, "MOhm", "Ohm", 1e6},
        {"DC  -0.L    V\r", true, "DC", ValueKind::overload, "", 0.0, "V", "V", 1.0},
        {"OH    OL     \r", true, "OH", ValueKind::overload, "", 0.0, "", "", 1.0},
        {"DC          V\r", true, "DC", ValueKind::blank, "", 0.0, "V", "V", 1.0},
        // Garbage.
        {"XXXXXXXXXXXXX\r", false, "", ValueKind::blank, "", 0.0, "", "", 1.0},
        {"             \r", false, "", ValueKind::blank, "", 0.0, "", "", 1.0},
        {std::string(14, '\r'), false, "", ValueKind::blank, "", 0.0, "", "", 1.0},
        {" DC  1.234  V\r", false, "", ValueKind::blank, "", 0.0, "", "", 1.0},
        {"DC  1.2\r34  V\r", false, "", ValueKind::blank, "", 0.0, "", "", 1.0},
        {"DC \x1b[2J1.2 V\r", false, "", ValueKind::blank, "", 0.0, "", "", 1.0},
        {"DC  1.2.3   V\r", false, "", ValueKind::blank, "", 0.0, "", "", 1.0},
        {"DC  1.234 Vx \r", false, "", ValueKind::blank, "", 0.0, "", "", 1.0},
        {"DC  1.234 xV \r", false, "", ValueKind::blank, "", 0.0, "", "", 1.0},
        {"DC  1 2     V\r", false, "", ValueKind::blank, "", 0.0, "", "", 1.0},
        {"DC  -       V\r", false, "", ValueKind::blank, "", 0.0, "", "", 1.0},
        {"DCDCD 1.234 V\r", false, "", ValueKind::blank, "", 0.0, "", "", 1.0},
        {"D1 1.234    V\r", false, "", ValueKind::blank, "", 0.0, "", "", 1.0},
        {"DC           \r", false, "", ValueKind::blank, "", 0.0, "", "", 1.0},
        {"DC  0.L1    V\r", false, "", ValueKind::blank, "", 0.0, "", "", 1.0},
        {"DC  1.23 \xff  V\r", false, "", ValueKind::blank, "", 0.0, "", "", 1.0},
    };
    for (const ShapeCase& each : cases) {
        // Replies hold CR, escape and non-ASCII bytes, so the trace prints them escaped rather
        // than raw.
        SCOPED_TRACE(::testing::PrintToString(each.reply));
        const auto shape = readReplyShape(each.reply);
        // A fatal check, so that a wrong verdict ends the test before the fields are compared; a
        // reply that rightly has no shape then skips them.
        ASSERT_EQ(shape.has_value(), each.shaped);
        if (!shape) {
            continue;
        }
        EXPECT_EQ(shape->mode, each.mode);
        EXPECT_EQ(shape->kind, each.kind);
        EXPECT_EQ(shape->valueText, each.valueText);
        // The value stays in the unit shown and is not scaled: 12.34 kOhm gives 12.34 here, with
        // the 1e3 kept apart in prefixFactor.
        EXPECT_DOUBLE_EQ(shape->value, each.value);
        EXPECT_EQ(shape->unit, each.unit);
        EXPECT_EQ(shape->baseUnit, each.baseUnit);
        EXPECT_DOUBLE_EQ(shape->prefixFactor, each.prefixFactor);
    }
}

// A reply of the family's layout, from its fields: mode (2 columns), value (7), unit (4), CR.
std::string familyReply(std::string_view mode, std::string_view value, std::string_view unit) {
    // The widths must add up with the CR to 2 + 7 + 4 + 1 = 14 characters; a field one column
    // short would shift the unit and test another layout than the row shows. These checks are
    // EXPECT because gtest's ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(mode.size(), 2U);
    EXPECT_EQ(value.size(), 7U);
    EXPECT_EQ(unit.size(), 4U);
    return std::string(mode) + std::string(value) + std::string(unit) + "\r";
}

// The three column texts go to familyReply with their padding, so their blanks count. The read
// fields are what remains once padding is gone and the spelling of the unit is settled.
struct FamilyCase {
    std::string_view mode;
    std::string_view value;
    std::string_view unit;
    // What is read:
    std::string readMode;
    ValueKind kind;
    double valueInBase;  // value times the prefix factor
    std::string readUnit;
    std::string baseUnit;
};

// Every class of the family's replies, each in the shapes the meters send.
TEST(ReplyShape, ReadsEveryClassOfTheFamilysReplies) {
    // The unit's spelling is settled before it is returned: KOhm becomes kOhm and KHz becomes kHz,
    // both with the factor 1000, so 0.123 KOhm is 123 Ohm. The M of MOhm and MHz stays mega. DB
    // becomes dB, and dBm is a base unit of its own, not a prefixed one. Two blank mode columns
    // are read as an empty mode, not as a failure.
    const std::vector<FamilyCase> cases = {
        // The sign glued to the digits, as a 4½-digit meter fills its value columns.
        {"DC", "-1.9999", "   V", "DC", ValueKind::number, -1.9999, "V", "V"},
        {"DC", "+1.9999", "  mV", "DC", ValueKind::number, 1.9999e-3, "mV", "V"},
        {"AC", " 19.999", "   V", "AC", ValueKind::number, 19.999, "V", "V"},
        // A capital K for kilo, written out as k.
        {"OH", "  0.123", "KOhm", "OH", ValueKind::number, 123.0, "kOhm", "Ohm"},
        {"FR", "  1.000", " KHz", "FR", ValueKind::number, 1000.0, "kHz", "Hz"},
        // A meter that shows no mode.
        {"  ", "  1.234", "KOhm", "", ValueKind::number, 1234.0, "kOhm", "Ohm"},
        {"  ", " -0.012", "   V", "", ValueKind::number, -0.012, "V", "V"},
        // Overload marks that run into the unit or carry the point elsewhere.
        {"OH", "    O.L", "MOhm", "OH", ValueKind::overload, 0.0, "MOhm", "Ohm"},
        {"OH", "    OL.", "KOhm", "OH", ValueKind::overload, 0.0, "kOhm", "Ohm"},
        {"OH", "   0.L ", " Ohm", "OH", ValueKind::overload, 0.0, "Ohm", "Ohm"},
        // The decibel spelt in capitals.
        {"DB", "  -12.3", "  DB", "DB", ValueKind::number, -12.3, "dB", "dB"},
        {"DB", "   +4.1", " dBm", "DB", ValueKind::number, 4.1, "dBm", "dBm"},
        // Kept as they were read before.
        {"FR", "  50.00", "  Hz", "FR", ValueKind::number, 50.0, "Hz", "Hz"},
        {"FR", "  1.999", " MHz", "FR", ValueKind::number, 1.999e6, "MHz", "Hz"},
        {"OH", "  12.34", "kOhm", "OH", ValueKind::number, 12340.0, "kOhm", "Ohm"},
        {"DC", " -123.4", "  mA", "DC", ValueKind::number, -0.1234, "mA", "A"},
        {"DC", "  12.34", "  uA", "DC", ValueKind::number, 12.34e-6, "uA", "A"},
        {"CA", "  2.200", "  nF", "CA", ValueKind::number, 2.2e-9, "nF", "F"},
        {"CA", "  47.50", "  uF", "CA", ValueKind::number, 47.5e-6, "uF", "F"},
        {"CA", "  100.0", "  pF", "CA", ValueKind::number, 100e-12, "pF", "F"},
        {"TE", "  0023 ", "   C", "TE", ValueKind::number, 23.0, "C", "C"},
        {"DI", "  0.543", "   V", "DI", ValueKind::number, 0.543, "V", "V"},
        {"hF", "  0123 ", "    ", "hF", ValueKind::number, 123.0, "", ""},
        {"DC", "       ", "   V", "DC", ValueKind::blank, 0.0, "V", "V"},
    };
    for (const FamilyCase& each : cases) {
        const std::string reply = familyReply(each.mode, each.value, each.unit);
        SCOPED_TRACE(::testing::PrintToString(reply));
        const auto shape = readReplyShape(reply);
        // Each row of this table must have a shape, so there is no flag for it as in ShapeCase.
        ASSERT_TRUE(shape.has_value());
        EXPECT_EQ(shape->mode, each.readMode);
        EXPECT_EQ(shape->kind, each.kind);
        // Value times factor may differ from the literal in its last bits, so the tolerance is
        // relative: for 123.0 it is 1.23e-10. For an expected 0 it shrinks to 0, which makes the
        // overload and blank rows demand exactly zero.
        EXPECT_NEAR(shape->value * shape->prefixFactor, each.valueInBase,
                    std::abs(each.valueInBase) * 1e-12);
        EXPECT_EQ(shape->unit, each.readUnit);
        EXPECT_EQ(shape->baseUnit, each.baseUnit);
    }
}

// Fields that hold something else than their part have no shape, in the columns as elsewhere.
TEST(ReplyShape, FamilyFieldsThatDoNotFitAreNoReading) {
    const std::vector<std::string> replies = {
        familyReply("D1", "  1.234", "   V"),  // a digit in the mode
        familyReply(" D", "  1.234", "   V"),  // the mode after a blank
        familyReply("DC", "  1.2.3", "   V"),  // two points
        familyReply("DC", " 1 2 3 ", "   V"),  // digits apart
        familyReply("DC", "  1.234", "  Vx"),  // no unit
        familyReply("DC", "  1.234", " k V"),  // a unit in two words
        familyReply("DC", "  O.L1 ", "   V"),  // no overload mark
        familyReply("DC", "       ", "    "),  // nothing shown at all
    };
    for (const std::string& reply : replies) {
        SCOPED_TRACE(::testing::PrintToString(reply));
        // A refusal is an empty result; there is no partly filled shape from which a caller could
        // take the fields that did fit.
        EXPECT_FALSE(readReplyShape(reply).has_value());
    }
}

}  // namespace
}  // namespace dmm::prn
