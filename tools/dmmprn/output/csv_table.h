// The readings of a log as an RFC 4180 CSV table, one row per reading:
//   reading,reply,mode,value,unit,estimated_time
// Rows end with CR LF. The reply is in its visible form (control bytes as escapes), and one
// that a spreadsheet would run as a formula (first character '=', '+', '-' or '@') is quoted
// with a leading apostrophe; mode, value and unit are empty for a reply without the usual
// layout, and value is empty for an overload or a blank. The estimated time is empty when the log
// has no closing line.
#pragma once

#include <string>

#include "dmmprn/reading/log_parser.h"
#include "dmmprn/reading/unit_series.h"

namespace dmm::prn {

std::string csvTable(const ParsedLog& log, const ShapedRun& run);

}  // namespace dmm::prn
