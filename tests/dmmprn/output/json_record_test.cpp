// The JSON objects of a reading and of its run: the CSV's fields under its column names,
// valid UTF-8 on one line whatever the meter sent.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dmmprn/output/json_record.h"
#include "parsed_log.h"
#include "support/log_bytes.h"

namespace dmm::prn {
namespace {

using testing::LogBytes;
using testing::parsed;

// True when `text` is well-formed UTF-8 with no control character, as a JSON text on one
// line must be.
bool isOneLineOfUtf8(const std::string& text) {
    // Steps from character to character, not byte to byte, so `at` stands on a lead byte at each
    // turn; a stray continuation byte met there is refused.
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = 1;
        if (lead < 0x20 || lead == 0x7F) {
            return false;
        }
        if (lead >= 0x80) {
            // The lead byte gives the length; 0 marks a byte that cannot begin a character, 0x80
            // to 0xBF being continuation bytes and 0xC0 and 0xC1 overlong leads. For E2 82 AC the
            // length is 3, and both 82 and AC must then have 10 as their top bits.
            length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
            // The length is checked against the text's end before the loop below reads ahead, so a
            // character cut short is refused without reading past the end.
            if (length == 0 || at + length > text.size()) {
                return false;
            }
            for (std::size_t index = 1; index < length; ++index) {
                if ((static_cast<unsigned char>(text[at + index]) & 0xC0U) != 0x80U) {
                    return false;
                }
            }
        }
        at += length;
    }
    return true;
}

TEST(JsonString, EscapesWhatJsonAndAPageCannotHoldAsItIs) {
    // Each byte that is not part of a valid character becomes its own U+FFFD: the surrogate ED A0
    // 80 gives three, F4 90 80 80, past the last code point, gives four, and the cut E2 82 gives
    // two. Valid characters pass unchanged, except U+2028 and U+2029, which are escaped. The
    // literals with A after a hex escape are split because A would be read as another hex digit;
    // the one holding a zero byte needs its explicit length.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\r\n\t", "\"\\r\\n\\t\""},
        {std::string("\x01\x1f\0", 3), "\"\\u0001\\u001f\\u0000\""},
        {"<img src=x>&", "\"\\u003cimg src=x\\u003e\\u0026\""},
        {"\xC2\xB5"
         "A",
         "\"\xC2\xB5"
         "A\""},
        {"\xE2\x82\xAC", "\"\xE2\x82\xAC\""},
        {"\xB5"
         "A",
         "\"\\ufffdA\""},
        {"\xC0\xAF", "\"\\ufffd\\ufffd\""},
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"\xE2\x82", "\"\\ufffd\\ufffd\""},
        {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
        {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
        {"", "\"\""},
    };
    for (const auto& [text, json] : cases) {
        SCOPED_TRACE(json);
        EXPECT_EQ(jsonString(text), json);
    }
}

TEST(JsonRecord, HoldsTheCsvFieldsUnderTheColumnNames) {
    LogBytes writer;
    writer.opening("03-01-2000", "09:00:00").record("DC  999.9  mV\r").record("OH    O.LMOhm\r");
    writer.record("<b>\"x\"\\      \r").stopMark().reason(userAbortedText);
    writer.closing("03-01-2000", "09:00:06");
    const ParsedLog log = parsed(writer.bytes());
    // Three readings over a run of 6 s lie 2 s apart, hence the elapsed times 2, 4 and 6.
    const std::vector<ReadingRecord> records = runRecords(log, shapeRun(log), UnknownZone());
    ASSERT_EQ(records.size(), 3U);
    // `value` is a string with the meter's own digits, while `base_value` is a bare number in the
    // unit without its prefix: 999.9 mV becomes 0.9999 V.
    EXPECT_EQ(jsonRecord(records[0]),
              R"({"reading":1,"reply":"DC  999.9  mV\\r","mode":"DC","value":"999.9",)"
              R"("unit":"mV","estimated_time":"2000-03-01T09:00:02.000","status":"ok",)"
              R"("elapsed_s":2.000,"run":"2000-03-01T09:00:00","base_value":0.9999,)"
              R"("base_unit":"V"})");
    // An overload has no value, so both value fields are null, but its unit is still known and
    // still reduced from MOhm to Ohm.
    EXPECT_EQ(jsonRecord(records[1]),
              R"({"reading":2,"reply":"OH    O.LMOhm\\r","mode":"OH","value":null,)"
              R"("unit":"MOhm","estimated_time":"2000-03-01T09:00:04.000",)"
              R"("status":"overload","elapsed_s":4.000,"run":"2000-03-01T09:00:00",)"
              R"("base_value":null,"base_unit":"Ohm"})");
    // The reply is escaped twice, first into its visible form and then for JSON: its one backslash
    // becomes two and then four, and its CR becomes the two characters \r and then \\r.
    EXPECT_EQ(jsonRecord(records[2]),
              R"({"reading":3,"reply":"\u003cb\u003e\"x\"\\\\      \\r","mode":null,)"
              R"("value":null,"unit":null,"estimated_time":"2000-03-01T09:00:06.000",)"
              R"("status":"unknown","elapsed_s":6.000,"run":"2000-03-01T09:00:00",)"
              R"("base_value":null,"base_unit":null})");
}

TEST(JsonRecord, IsOneLineOfUtf8WhateverBytesTheMeterSent) {
    // The counter is an int so that it can reach 256 and end the loop. With codes 0x80 to 0xBF the
    // C3 forms a valid character with the byte after it; with the others it stands alone and must
    // be replaced.
    for (int code = 0; code < 256; ++code) {
        std::string reply(14, static_cast<char>(code));
        reply[3] = '\xC3';  // a lead byte before whatever follows
        const ReadingRecord record =
            readingRecord(RunId{"r"}, Reading{1, reply, 0}, std::nullopt, UnknownZone());
        const std::string json = jsonRecord(record);
        EXPECT_TRUE(isOneLineOfUtf8(json)) << code;
        EXPECT_EQ(json.front(), '{');
        EXPECT_EQ(json.back(), '}');
    }
}

TEST(JsonRunState, TellsTheRunItsLastReadingAndItsEnd) {
    LogBytes writer;
    writer.opening("03-01-2000", "09:00:00").records(2).stopMark().reason(userAbortedText);
    writer.closing("03-01-2000", "09:00:10");
    const ParsedLog log = parsed(writer.bytes());
    const std::vector<ReadingRecord> records = runRecords(log, shapeRun(log), UnknownZone());
    // `last` holds the same text that jsonRecord gives for the final reading, so a reader needs
    // one parser for both.
    EXPECT_EQ(jsonRunState(wholeRunState(log, records, UnknownZone())),
              R"({"run":"2000-03-01T09:00:00","readings":2,"last":)" + jsonRecord(records[1]) +
                  R"(,"ended":true,"ending":"closed","end_time":"2000-03-01T09:00:10.000",)"
                  R"("stop_reason":"USER ABORTED OPERATION"})");
    // A run with neither readings nor a closing line keeps all its keys, with null for what is not
    // known yet.
    const ParsedLog open = parsed(LogBytes().opening("03-01-2000", "09:00:00").bytes());
    EXPECT_EQ(jsonRunState(runState(open, 0, std::nullopt, UnknownZone())),
              R"({"run":"2000-03-01T09:00:00","readings":0,"last":null,"ended":false,)"
              R"("ending":"going","end_time":null,"stop_reason":null})");
}

}  // namespace
}  // namespace dmm::prn
