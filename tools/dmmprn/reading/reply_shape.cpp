// Reading a reply as mode, value and unit: in the family's fixed columns where the reply has
// them, and otherwise cut into words at blanks, the first word the mode, the last the unit
// (or a value with the unit glued to it), and what lies between the value.
#include "dmmprn/reading/reply_shape.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <system_error>
#include <utility>
#include <vector>

namespace dmm::prn {
namespace {

constexpr char latin1Micro = '\xB5';
constexpr std::string_view utf8Micro = "\xC2\xB5";
constexpr std::size_t longestMode = 4;

constexpr std::array<std::string_view, 16> baseUnits = {
    "V", "A", "Ohm", "OHM", "ohm", "F", "Hz", "HZ", "C", "K", "dB", "DB", "dBm", "W", "S", "%"};

// The 14-byte reply of this meter family: the mode in two columns, the value in seven, the
// unit in four, then CR. Each field is read on its own, so a sign or an overload mark that
// runs into its neighbour is still read right.
constexpr std::size_t fixedReplyLength = 14;
constexpr std::size_t modeColumns = 2;
constexpr std::size_t valueColumns = 7;
constexpr std::size_t unitColumn = modeColumns + valueColumns;
constexpr std::size_t unitColumns = 4;

// `shown` is how the unit is written out: a capital K is the meter's way of writing kilo.
struct Prefix {
    char letter;
    double factor;
    std::string_view shown;
};

constexpr std::array<Prefix, 9> prefixes = {{{'p', 1e-12, "p"},
                                             {'n', 1e-9, "n"},
                                             {'u', 1e-6, "u"},
                                             {latin1Micro, 1e-6, utf8Micro},
                                             {'m', 1e-3, "m"},
                                             {'k', 1e3, "k"},
                                             {'K', 1e3, "k"},
                                             {'M', 1e6, "M"},
                                             {'G', 1e9, "G"}}};

bool isLetter(char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

bool isDigit(char byte) {
    return byte >= '0' && byte <= '9';
}

bool isBaseUnit(std::string_view text) {
    return std::find(baseUnits.begin(), baseUnits.end(), text) != baseUnits.end();
}

// Only printing ASCII and the Latin-1 µ may stand before the closing CR or LF.
bool isDisplayText(std::string_view body) {
    return std::all_of(body.begin(), body.end(), [](char byte) {
        const auto code = static_cast<unsigned char>(byte);
        return (code >= 32 && code < 127) || byte == latin1Micro;
    });
}

std::string_view withoutLineEnd(std::string_view reply) {
    while (!reply.empty() && (reply.back() == '\r' || reply.back() == '\n')) {
        reply.remove_suffix(1);
    }
    return reply;
}

std::vector<std::string_view> words(std::string_view body) {
    std::vector<std::string_view> found;
    std::size_t start = 0;
    while (start < body.size()) {
        const std::size_t blank = std::min(body.find(' ', start), body.size());
        if (blank > start) {
            found.push_back(body.substr(start, blank - start));
        }
        start = blank + 1;
    }
    return found;
}

bool isMode(std::string_view word) {
    return word.size() <= longestMode && std::all_of(word.begin(), word.end(), isLetter);
}

struct Unit {
    std::string shown;
    std::string base;
    double factor = 1.0;
};

// The decibel as some meters of the family spell it, in capitals.
std::string_view writtenBase(std::string_view base) {
    return base == "DB" ? std::string_view("dB") : base;
}

std::optional<Unit> readUnit(std::string_view word) {
    if (isBaseUnit(word)) {
        const std::string base(writtenBase(word));
        return Unit{base, base, 1.0};
    }
    if (word.size() < 2 || !isBaseUnit(word.substr(1))) {
        return std::nullopt;
    }
    const auto* prefix = std::find_if(prefixes.begin(), prefixes.end(),
                                      [&](const Prefix& each) { return each.letter == word[0]; });
    if (prefix == prefixes.end()) {
        return std::nullopt;
    }
    const std::string base(writtenBase(word.substr(1)));
    return Unit{std::string(prefix->shown) + base, base, prefix->factor};
}

struct Value {
    ValueKind kind = ValueKind::blank;
    std::string text;
    double number = 0.0;
};

bool isOverloadMark(std::string_view word) {
    return word.find('L') != std::string_view::npos &&
           std::all_of(word.begin(), word.end(), [](char byte) {
               return byte == 'O' || byte == '0' || byte == '.' || byte == 'L';
           });
}

// Digits with at most one point, at least one digit.
bool isDecimal(std::string_view word) {
    const auto points = std::count(word.begin(), word.end(), '.');
    const auto digits = std::count_if(word.begin(), word.end(), isDigit);
    return points <= 1 && digits >= 1 && static_cast<std::size_t>(points + digits) == word.size();
}

std::optional<Value> readValue(std::string_view sign, std::string_view magnitude) {
    if (isOverloadMark(magnitude)) {
        return Value{ValueKind::overload, {}, 0.0};
    }
    if (!isDecimal(magnitude)) {
        return std::nullopt;
    }
    std::string text = sign == "-" ? "-" : "";
    if (magnitude.front() == '.') {
        text += '0';
    }
    text += magnitude.back() == '.' ? magnitude.substr(0, magnitude.size() - 1) : magnitude;
    double number = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
    if (result.ec != std::errc{} || result.ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    return Value{ValueKind::number, std::move(text), number};
}

bool isSign(char byte) {
    return byte == '-' || byte == '+';
}

// The words between the mode and the unit: none (a blank), a value, or a sign and a value.
std::optional<Value> readValueWords(const std::vector<std::string_view>& valueWords) {
    if (valueWords.empty()) {
        return Value{};
    }
    if (valueWords.size() == 2 && valueWords[0].size() == 1 && isSign(valueWords[0][0])) {
        return readValue(valueWords[0], valueWords[1]);
    }
    if (valueWords.size() != 1) {
        return std::nullopt;
    }
    std::string_view word = valueWords[0];
    if (isSign(word.front())) {
        return word.size() > 1 ? readValue(word.substr(0, 1), word.substr(1)) : std::nullopt;
    }
    return readValue({}, word);
}

// A last word such as "1.234V": the value's words end before its first unit character.
std::optional<std::pair<std::string_view, Unit>> splitGluedUnit(std::string_view word) {
    const auto* unitStart = std::find_if(word.begin(), word.end(), [](char byte) {
        return isLetter(byte) || byte == latin1Micro || byte == '%';
    });
    if (unitStart == word.begin() || unitStart == word.end()) {
        return std::nullopt;
    }
    const auto split = static_cast<std::size_t>(unitStart - word.begin());
    auto unit = readUnit(word.substr(split));
    if (!unit) {
        return std::nullopt;
    }
    return std::pair{word.substr(0, split), std::move(*unit)};
}

ReplyShape shapeOf(std::string_view mode, Value value, Unit unit) {
    return ReplyShape{std::string(mode),
                      value.kind,
                      std::move(value.text),
                      value.number,
                      std::move(unit.shown),
                      std::move(unit.base),
                      unit.factor};
}

// Two letters, one letter and a blank, or two blanks (a meter that shows no mode).
bool isModeField(std::string_view field) {
    const std::string_view letters = field.substr(0, field.find_last_not_of(' ') + 1);
    return letters.find(' ') == std::string_view::npos &&
           std::all_of(letters.begin(), letters.end(), isLetter);
}

std::optional<ReplyShape> readFixedColumns(std::string_view reply) {
    if (reply.size() != fixedReplyLength || reply.back() != '\r' ||
        !isDisplayText(reply.substr(0, fixedReplyLength - 1))) {
        return std::nullopt;
    }
    const std::string_view modeField = reply.substr(0, modeColumns);
    if (!isModeField(modeField)) {
        return std::nullopt;
    }
    const std::vector<std::string_view> unitWords = words(reply.substr(unitColumn, unitColumns));
    if (unitWords.size() > 1) {
        return std::nullopt;
    }
    Unit unit;
    if (!unitWords.empty()) {
        auto read = readUnit(unitWords.front());
        if (!read) {
            return std::nullopt;
        }
        unit = std::move(*read);
    }
    auto value = readValueWords(words(reply.substr(modeColumns, valueColumns)));
    if (!value || (value->kind == ValueKind::blank && unit.shown.empty())) {
        return std::nullopt;
    }
    return shapeOf(modeField.substr(0, modeField.find(' ')), std::move(*value), std::move(unit));
}

// Any other layout: words cut at blanks, the first the mode, the last the unit.
std::optional<ReplyShape> readWords(std::string_view reply) {
    const std::string_view body = withoutLineEnd(reply);
    if (body.empty() || body.front() == ' ' || !isDisplayText(body)) {
        return std::nullopt;
    }
    std::vector<std::string_view> found = words(body);
    if (found.size() < 2 || !isMode(found.front())) {
        return std::nullopt;
    }
    Unit unit;
    if (auto whole = readUnit(found.back())) {
        unit = std::move(*whole);
        found.pop_back();
    } else if (auto glued = splitGluedUnit(found.back())) {
        unit = std::move(glued->second);
        found.back() = glued->first;
    }
    const std::vector<std::string_view> valueWords(found.begin() + 1, found.end());
    auto value = readValueWords(valueWords);
    if (!value || (value->kind == ValueKind::blank && unit.shown.empty())) {
        return std::nullopt;
    }
    return shapeOf(found.front(), std::move(*value), std::move(unit));
}

}  // namespace

std::optional<ReplyShape> readReplyShape(std::string_view reply) {
    if (auto shape = readFixedColumns(reply)) {
        return shape;
    }
    return readWords(reply);
}

}  // namespace dmm::prn
