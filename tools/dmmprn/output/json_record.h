// A reading and the state of its run as JSON objects, for the outputs that speak JSON (JSON
// Lines, the broker's messages, the web page's events).
//
// A reading's object has the fields of its CSV row under the CSV's column names, in the same
// order: "reading", "base_value" and "elapsed_s" are JSON numbers, every other field a string,
// and a field whose CSV cell is empty is null. The reply is its visible form, as in the CSV.
// Every object is one line of valid UTF-8 whatever bytes the meter sent: control characters,
// and '<', '>', '&', U+2028 and U+2029 (so that a page may hold the text in a script), are
// written as \u escapes, and a byte that is not part of valid UTF-8 as U+FFFD.
#pragma once

#include <string>
#include <string_view>

#include "dmmprn/reading/reading_record.h"

namespace dmm::prn {

// A JSON string literal, quotes included.
std::string jsonString(std::string_view text);

// {"reading":1,"reply":"DC -1.999   V\\r","mode":"DC","value":"-1.999","unit":"V",
//  "estimated_time":"2000-03-01T09:00:02.000","status":"ok","elapsed_s":2.000,
//  "run":"2000-03-01T09:00:00","base_value":-1.999,"base_unit":"V"} (one line, no line end).
std::string jsonRecord(const ReadingRecord& record);

// {"run":"2000-03-01T09:00:00","readings":3,"last":{...} or null,"ended":true,
//  "ending":"closed","end_time":"2000-03-01T09:00:10.000" or null,
//  "stop_reason":"USER ABORTED OPERATION" or null} (one line, no line end).
std::string jsonRunState(const RunState& state);

}  // namespace dmm::prn
