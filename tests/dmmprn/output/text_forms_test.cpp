// The visible form of replies, CSV fields, XML text and locale-free numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dmmprn/output/text_forms.h"

namespace dmm::prn {
namespace {

// Both fields are std::string rather than char pointers, so a case can carry a NUL byte when it is
// built with an explicit length.
struct TextCase {
    std::string input;
    std::string expected;
};

TEST(TextForms, ShowsEveryReplyByteVisibly) {
    // A backslash in the input is doubled, so the text \x in a reply can't be mistaken for the
    // start of an escaped byte. The case with a NUL passes its length, 7, because the string would
    // otherwise end at its first byte.
    const std::vector<TextCase> cases = {
        {"DC  1.234   V\r", "DC  1.234   V\\r"},
        {"a\nb\tc", "a\\nb\\tc"},
        {"C:\\x", "C:\\\\x"},
        {std::string("\0\x1b[\x7f\x80\xb5\xff", 7), "\\x00\\x1B[\\x7F\\x80\\xB5\\xFF"},
        {"", ""},
    };
    for (const TextCase& each : cases) {
        SCOPED_TRACE(::testing::PrintToString(each.input));
        const std::string visible = visibleText(each.input);
        EXPECT_EQ(visible, each.expected);
        for (const char character : visible) {
            // Bytes from 0x80 up fail this check whether char is signed or not: they are negative
            // in the one case and above 126 in the other.
            EXPECT_TRUE(character >= 32 && character < 127) << "control byte left in the text";
        }
    }
}

TEST(TextForms, QuotesCsvFieldsThatNeedIt) {
    // Quotes inside a field are doubled and the whole field is quoted, so a lone quote becomes
    // four. A space forces quoting at either end, but not between words.
    const std::vector<TextCase> cases = {
        {"1.234", "1.234"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"cr\rhere", "\"cr\rhere\""},
        {" leading", "\" leading\""},
        {"trailing ", "\"trailing \""},
        {"in side", "in side"},
    };
    for (const TextCase& each : cases) {
        SCOPED_TRACE(each.input);
        EXPECT_EQ(csvField(each.input), each.expected);
    }
}

TEST(TextForms, PutsAnApostropheBeforeAFieldThatWouldRunAsAFormula) {
    // The first byte alone decides: "1=2" stays as it is, and " =1" is quoted for its leading
    // space without an apostrophe. A field that takes the apostrophe is quoted too, even with no
    // comma in it, and signed numbers such as -1.5 are no exception.
    const std::vector<TextCase> cases = {
        {"=1+2", "\"'=1+2\""},
        {"+1.5", "\"'+1.5\""},
        {"-1.5", "\"'-1.5\""},
        {"@A1", "\"'@A1\""},
        {"\t=1", "\"'\t=1\""},
        {"\r=1", "\"'\r=1\""},
        {"=\"a\",b", "\"'=\"\"a\"\",b\""},
        {"1=2", "1=2"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {" =1", "\" =1\""},
    };
    for (const TextCase& each : cases) {
        SCOPED_TRACE(each.input);
        EXPECT_EQ(formulaSafeCsvField(each.input), each.expected);
    }
}

TEST(TextForms, EscapesXmlText) {
    EXPECT_EQ(xmlText("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&apos;");
    // XML 1.0 has no way to write these control bytes, not even as references, so each becomes a
    // question mark, while the two bytes of the UTF-8 µ pass unchanged.
    EXPECT_EQ(xmlText(std::string("\x01\x1b"
                                  "x\xc2\xb5",
                                  5)),
              "??x\xc2\xb5");
}

TEST(TextForms, WritesNumbersWithoutTheLocale) {
    // Seven significant digits: a third stops after seven, and 1234567 just fits without an
    // exponent. Negative zero loses its sign.
    const std::vector<std::pair<double, std::string>> cases = {
        {1.5, "1.5"},           {-0.001234, "-0.001234"}, {0.0, "0"}, {-0.0, "0"}, {1e-12, "1e-12"},
        {1234567.0, "1234567"}, {1.0 / 3.0, "0.3333333"},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(expected);
        EXPECT_EQ(numberText(value), expected);
    }
    // 2.25 is exact in binary, so this is a true tie, and it goes to the even digit.
    EXPECT_EQ(fixedText(2.25, 1), "2.2");
    // What rounds to zero is written without the minus sign.
    EXPECT_EQ(fixedText(-0.04, 1), "0.0");
    EXPECT_EQ(fixedText(1000.0, 0), "1000");
}

}  // namespace
}  // namespace dmm::prn
