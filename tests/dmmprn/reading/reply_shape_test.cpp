// The reply-shape table: typical display lines, overloads, blanks, and garbage that must not
// be read as a value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dmmprn/reading/reply_shape.h"

namespace dmm::prn {
namespace {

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

TEST(ReplyShape, ReadsModeValueAndUnitOrNothing) {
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
        SCOPED_TRACE(::testing::PrintToString(each.reply));
        const auto shape = readReplyShape(each.reply);
        ASSERT_EQ(shape.has_value(), each.shaped);
        if (!shape) {
            continue;
        }
        EXPECT_EQ(shape->mode, each.mode);
        EXPECT_EQ(shape->kind, each.kind);
        EXPECT_EQ(shape->valueText, each.valueText);
        EXPECT_DOUBLE_EQ(shape->value, each.value);
        EXPECT_EQ(shape->unit, each.unit);
        EXPECT_EQ(shape->baseUnit, each.baseUnit);
        EXPECT_DOUBLE_EQ(shape->prefixFactor, each.prefixFactor);
    }
}

}  // namespace
}  // namespace dmm::prn
