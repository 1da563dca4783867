/*
 * Turns records and run states into one-line JSON objects. A JsonObject collects the members in
 * the order they are added, and jsonString escapes names and texts. Its loop sends ASCII bytes to
 * appendAscii and checks longer sequences with utf8SequenceAt, so bad input bytes end up as
 * replacement characters instead of failing. jsonRunState nests the object that jsonRecord makes
 * for the last reading.
 */
#include "dmmprn/output/json_record.h"

#include <cstddef>
#include <cstdint>

#include "dmmprn/output/text_forms.h"

namespace dmm::prn {
namespace {

constexpr std::string_view hexDigits = "0123456789abcdef";
constexpr std::string_view replacementCharacter = "\\ufffd";

void appendUnicodeEscape(std::string& out, std::uint32_t code) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += hexDigits[(code >> static_cast<unsigned>(shift)) & 15U];
    }
}

// The length of the valid UTF-8 sequence at `at`, and its code point; 0 when none starts
// there (a stray continuation byte, an overlong form, a surrogate, a code point past U+10FFFF
// or a sequence cut short).
std::size_t utf8SequenceAt(std::string_view text, std::size_t at, std::uint32_t& code) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    std::uint32_t smallest = 0;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1FU;
        smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0FU;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07U;
        smallest = 0x10000;
    } else {
        return 0;
    }
    // Has to come before the loop, which reads up to length - 1 bytes past the lead.
    if (at + length > text.size()) {
        return 0;
    }
    for (std::size_t index = 1; index < length; ++index) {
        const auto next = static_cast<unsigned char>(text[at + index]);
        if ((next & 0xC0U) != 0x80U) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 80 A8 goes from 0x2 to 0x80 to 0x2028.
        code = (code << 6U) | (next & 0x3FU);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, below 0x800, and F4 90
    // 80 80 to 0x110000.
    return code < smallest || code > 0x10FFFF || surrogate ? 0 : length;
}

void appendAscii(std::string& out, char character) {
    switch (character) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        case '<':
        case '>':
        case '&':
            appendUnicodeEscape(out, static_cast<unsigned char>(character));
            return;
        default:
            break;
    }
    if (static_cast<unsigned char>(character) < 32) {
        appendUnicodeEscape(out, static_cast<unsigned char>(character));
    } else {
        out += character;
    }
}

class JsonObject {
public:
    // An empty value becomes null, not "". A field whose empty text must stay a string goes
    // through raw with jsonString, as the reply does.
    JsonObject& text(std::string_view name, std::string_view value) {
        return raw(name, value.empty() ? std::string("null") : jsonString(value));
    }
    // A number as the CSV writes it; null where it has none.
    JsonObject& number(std::string_view name, const std::string& value) {
        return raw(name, value.empty() ? std::string("null") : value);
    }
    // The value goes in as it is, so it must already be valid JSON; only the name is escaped here.
    JsonObject& raw(std::string_view name, const std::string& value) {
        body_ += body_.empty() ? "{" : ",";
        body_ += jsonString(name);
        body_ += ':';
        body_ += value;
        return *this;
    }
    // The closing brace goes on the returned copy, not on body_.
    std::string done() const { return body_.empty() ? "{}" : body_ + "}"; }

private:
    std::string body_;
};

}  // namespace

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (std::size_t at = 0; at < text.size();) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            appendAscii(out, text[at]);
            ++at;
            continue;
        }
        std::uint32_t code = 0;
        const std::size_t length = utf8SequenceAt(text, at, code);
        if (length == 0) {
            out += replacementCharacter;
            // Skips one byte only, so that valid text after a broken sequence survives: E2 41
            // gives U+FFFD and then A.
            ++at;
        } else if (code == 0x2028 || code == 0x2029) {
            appendUnicodeEscape(out, code);
            at += length;
        } else {
            out.append(text.substr(at, length));
            at += length;
        }
    }
    out += '"';
    return out;
}

std::string jsonRecord(const ReadingRecord& record) {
    return JsonObject()
        .raw("reading", std::to_string(record.reading))
        .raw("reply", jsonString(visibleReply(record.reply)))
        .text("mode", record.mode)
        .text("value", record.value)
        .text("unit", record.unit)
        .text("estimated_time", estimatedTimeText(record))
        .text("status", statusText(record.status))
        .number("elapsed_s", elapsedSecondsText(record))
        .text("run", record.run.text)
        .number("base_value", baseValueText(record))
        .text("base_unit", record.baseUnit)
        .done();
}

std::string jsonRunState(const RunState& state) {
    // An absent end time is passed as an empty string, which text() turns into null.
    return JsonObject()
        .text("run", state.run.text)
        .raw("readings", std::to_string(state.readings))
        .raw("last", state.last ? jsonRecord(*state.last) : std::string("null"))
        .raw("ended", state.ended() ? "true" : "false")
        .text("ending", runEndingText(state.ending))
        .text("end_time", state.endTime ? isoText(*state.endTime) : std::string())
        .text("stop_reason", stopReasonText(state.reason))
        .done();
}

}  // namespace dmm::prn
