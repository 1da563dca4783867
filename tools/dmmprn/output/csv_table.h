// The readings of a log as an RFC 4180 CSV table, one row per reading:
//   reading,reply,mode,value,unit,estimated_time,status,elapsed_s
// Rows end with CR LF. The reply is in its visible form (control bytes as escapes), and one
// that a spreadsheet would run as a formula (first character '=', '+', '-' or '@') is quoted
// with a leading apostrophe; mode, value and unit are empty for a reply without the usual
// layout, and value is empty for an overload or a blank. The status tells these apart: "ok"
// (a value), "overload", "blank" or "unknown" (no usual layout). The estimated time (ISO 8601)
// and the elapsed seconds since the run's start (a plain decimal number with milliseconds, which
// every spreadsheet reads as a number) are empty when the log has no closing line. The columns
// added last stand at the end, so that a script reading columns by position reads the same.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "dmmprn/reading/log_parser.h"
#include "dmmprn/reading/log_time.h"
#include "dmmprn/reading/reply_shape.h"
#include "dmmprn/reading/unit_series.h"

namespace dmm::prn {

// The header row, CR LF included.
std::string csvHeader();

// The row of the reading at `index` of its run, CR LF included; the times when `timeline`
// is given.
std::string csvRow(const Reading& reading, const std::optional<ReplyShape>& shape,
                   const std::optional<RunTimeline>& timeline, std::size_t index);

std::string csvTable(const ParsedLog& log, const ShapedRun& run);

}  // namespace dmm::prn
