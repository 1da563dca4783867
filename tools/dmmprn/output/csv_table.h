// The readings of a log as an RFC 4180 CSV table, one row per reading:
//   reading,reply,mode,value,unit,estimated_time,status,elapsed_s,run,base_value,base_unit
// Rows end with CR LF. Each row is a ReadingRecord (reading/reading_record.h) under its field
// names. The reply is in its visible form (control bytes as escapes), and one that a
// spreadsheet would run as a formula (first character '=', '+', '-' or '@') is quoted with a
// leading apostrophe; mode, value and unit are empty for a reply without the usual layout, and
// value and base_value are empty for an overload or a blank. The status tells these apart:
// "ok" (a value), "overload", "blank" or "unknown" (no usual layout). The estimated time
// (ISO 8601, the logger's local time, with its offset from UTC where the zone is known) and the
// elapsed seconds since the run's start (a plain decimal number with milliseconds, which every
// spreadsheet reads as a number) are empty when the log has no closing line (the stream of a
// running log has times of its own: see follow/stream_times.h). The columns added last stand
// at the end, so that a script reading columns by position reads the same.
#pragma once

#include <string>

#include "dmmprn/reading/log_parser.h"
#include "dmmprn/reading/reading_record.h"
#include "dmmprn/reading/unit_series.h"

namespace dmm::prn {

// The header row, CR LF included.
std::string csvHeader();

// The row of a reading, CR LF included.
std::string csvRow(const ReadingRecord& record);

std::string csvTable(const ParsedLog& log, const ShapedRun& run,
                     const LogZone& zone = UnknownZone());

}  // namespace dmm::prn
