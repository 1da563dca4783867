/*
 * Turns raw bytes and doubles into text that is fit for a terminal, CSV or XML, and measures or
 * cuts UTF-8 lines by columns. Both CSV functions quote through quotedCsvField(), and both column
 * functions tell characters apart with startsCharacter(). Numbers go through std::to_chars, which
 * ignores the locale, so the decimal sign is a point everywhere.
 */
#include "dmmprn/output/text_forms.h"

#include <algorithm>

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

namespace dmm::prn {
namespace {

// Only quotes in `text` are doubled; the prefix goes in as it is and must not hold one.
std::string quotedCsvField(std::string_view prefix, std::string_view text) {
    std::string field = "\"";
    field += prefix;
    for (const char character : text) {
        field += character;
        if (character == '"') {
            field += '"';
        }
    }
    field += '"';
    return field;
}

}  // namespace

std::string visibleText(std::string_view bytes) {
    constexpr std::string_view hexDigits = "0123456789ABCDEF";
    std::string visible;
    visible.reserve(bytes.size() * 2);
    for (const char byte : bytes) {
        // As a plain char, a byte from 128 on may be negative, and the shifts below would then
        // give a wrong index. Unsigned, 0xB5 becomes "\xB5".
        const auto code = static_cast<unsigned char>(byte);
        switch (byte) {
            case '\\':
                visible += "\\\\";
                break;
            case '\r':
                visible += "\\r";
                break;
            case '\n':
                visible += "\\n";
                break;
            case '\t':
                visible += "\\t";
                break;
            default:
                if (code >= 32 && code < 127) {
                    visible += byte;
                } else {
                    visible += "\\x";
                    visible += hexDigits[code >> 4U];
                    visible += hexDigits[code & 15U];
                }
        }
    }
    return visible;
}

std::string visibleFileName(std::string_view path) {
    return visibleText(path);
}

std::string csvField(std::string_view text) {
    const bool needsQuotes = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                             (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    return needsQuotes ? quotedCsvField("", text) : std::string(text);
}

// The test looks at the first character alone, so a negative number such as -1.5 gets the
// apostrophe too and is then read as text.
std::string formulaSafeCsvField(std::string_view text) {
    constexpr std::string_view formulaStarts = "=+-@\t\r";
    const bool startsAFormula =
        !text.empty() && formulaStarts.find(text.front()) != std::string_view::npos;
    return startsAFormula ? quotedCsvField("'", text) : csvField(text);
}

std::string xmlText(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char character : text) {
        switch (character) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            default:
                // The cast keeps UTF-8 bytes, which are negative where char is signed, from
                // counting as control bytes. TAB, CR and LF also become '?'.
                escaped += static_cast<unsigned char>(character) < 32 ? '?' : character;
        }
    }
    return escaped;
}

namespace {

bool startsCharacter(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0U) != 0x80U;
}

}  // namespace

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx): "µV" has three bytes and two
// columns. Colour sequences are not skipped here, so the text must hold none.
std::size_t columnsOf(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), startsCharacter));
}

std::string cutToColumns(std::string_view line, std::size_t columns) {
    std::size_t seen = 0;
    bool coloured = false;
    for (std::size_t index = 0; index < line.size(); ++index) {
        if (line[index] == '\x1b') {
            const std::size_t end = line.find('m', index);
            index = end == std::string_view::npos ? line.size() : end;
            coloured = true;
            continue;
        }
        // Cuts only when one more character begins after the limit, so a line that just fits comes
        // back whole. "12µV" at 3 columns is cut before the V, never inside the two bytes of µ.
        if (startsCharacter(line[index]) && seen++ == columns) {
            return std::string(line.substr(0, index)) + (coloured ? "\x1b[39m" : "");
        }
    }
    return std::string(line);
}

// Beyond the significant digits the text turns to an exponent: 12345678 gives 1.234568e+07.
std::string numberText(double value, int significant) {
    if (value == 0.0) {
        return "0";  // also negative zero
    }
    std::array<char, 64> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value,
                                      std::chars_format::general, significant);
    if (result.ec != std::errc{}) {
        return "nan";
    }
    return {text.data(), result.ptr};
}

std::string fixedText(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    // A small negative value would print as "-0.00": with two decimals -0.004 rounds to zero and
    // is replaced, while -0.006 stays and gives "-0.01".
    if (std::round(value * scale) == 0.0) {
        value = 0.0;
    }
    // The largest double has 309 digits before the point, so sign, point and up to 89 decimals
    // still fit.
    std::array<char, 400> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value,
                                      std::chars_format::fixed, decimals);
    if (result.ec != std::errc{}) {
        return "nan";
    }
    return {text.data(), result.ptr};
}

}  // namespace dmm::prn
