// A reading as every output of the viewer sees it, and the state of its run.
//
// The log gives a reading as a count and the meter's 14 bytes; the outputs (the CSV table and
// stream, the JSON objects, the publisher, the web page) all need the same more: the run it
// belongs to, its shape as the display shows it, its value in the unit without prefix, its
// status and its times. A ReadingRecord holds exactly that, made once, so that every output
// says the same of a reading under the same names.
//
// A run is known by its opening line: the date and start time it names, as one ISO 8601
// value ("2000-03-01T09:05:10"). Two logs that begin with the same opening line hold the same
// run. The log's times are the logger's local times and carry no zone; a time here says its
// offset from UTC only where the logger's zone is known (LogZone).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dmmprn/reading/log_parser.h"
#include "dmmprn/reading/log_time.h"
#include "dmmprn/reading/reply_shape.h"
#include "dmmprn/reading/unit_series.h"

namespace dmm::prn {

// The identity of a run: the moment its opening line names, "2000-03-01T09:05:10", taken from
// the digits as they stand (a date that names no real day still names its run).
struct RunId {
    std::string text;

    static RunId of(const Stamp& start);
    bool operator==(const RunId&) const = default;
};

// The logger's time zone where it is known: the offset from UTC of a moment of its local
// time. The log's calendar has no zone, so by default nothing is known.
class LogZone {
public:
    virtual ~LogZone() = default;
    // Minutes east of UTC of the local moment `localSeconds` (since 1970 on the log's
    // calendar); nothing where the zone is not known.
    virtual std::optional<int> offsetMinutes(std::int64_t localSeconds) const = 0;
};

class UnknownZone final : public LogZone {
public:
    std::optional<int> offsetMinutes(std::int64_t /*localSeconds*/) const override {
        return std::nullopt;
    }
};

// A moment of the logger's local time, with its offset from UTC where that is known.
struct LogMoment {
    std::int64_t localMilliseconds = 0;  // since 1970-01-01 00:00:00 on the log's calendar
    std::optional<int> utcOffsetMinutes;

    static LogMoment at(std::int64_t localMilliseconds, const LogZone& zone);
    bool operator==(const LogMoment&) const = default;
};

// "2000-03-01T09:05:07.250", and "+09:00" (or "Z") after it where the offset is known.
std::string isoText(const LogMoment& moment);

enum class ReadingStatus { ok, overload, blank, unknown };

// "ok", "overload", "blank", "unknown".
std::string_view statusText(ReadingStatus status);

struct ReadingRecord {
    RunId run;
    std::uint32_t reading = 0;  // its number in the run: 1, 2, 3, ...
    std::string reply;          // the meter's bytes as it sent them
    // As the display shows them; empty for a reply without the usual layout, and the value
    // empty for an overload or a blank.
    std::string mode;
    std::string value;
    std::string unit;
    // The value in `baseUnit` (the unit without its prefix: V, A, Ohm, Hz, F, C, dB, ...);
    // no value for an overload, a blank or a reply without the usual layout.
    std::optional<double> baseValue;
    std::string baseUnit;
    ReadingStatus status = ReadingStatus::unknown;
    // Where the times can be estimated: when the reading was taken, and its seconds since
    // the run's start (in milliseconds).
    std::optional<LogMoment> estimatedTime;
    std::optional<std::int64_t> elapsedMilliseconds;

    bool operator==(const ReadingRecord&) const = default;
};

// The record of `reading` of run `run`, with its times where `time` gives them.
ReadingRecord readingRecord(const RunId& run, const Reading& reading,
                            const std::optional<ReplyShape>& shape,
                            const std::optional<RowTime>& time, const LogZone& zone);
ReadingRecord readingRecord(const RunId& run, const Reading& reading,
                            const std::optional<RowTime>& time, const LogZone& zone);

// The texts of the fields that more than one output writes, alike in all of them; empty
// where the field has no value.
std::string estimatedTimeText(const ReadingRecord& record);
std::string elapsedSecondsText(const ReadingRecord& record);  // "12.345"
std::string baseValueText(const ReadingRecord& record);       // shortest exact: "0.9999"

enum class RunEnding {
    going,     // no closing line yet
    closed,    // the closing line is read
    cutShort,  // the run will get no closing line: the log was replaced, removed or is cut
};

// "going", "closed", "cut short".
std::string_view runEndingText(RunEnding ending);
// The stop reason as the log writes it; empty for none.
std::string_view stopReasonText(StopReason reason);

// A run as far as it has been read.
struct RunState {
    RunId run;
    std::size_t readings = 0;  // readings so far
    std::optional<ReadingRecord> last;
    RunEnding ending = RunEnding::going;
    std::optional<LogMoment> endTime;  // the closing line's moment, when it names one
    StopReason reason = StopReason::none;

    bool ended() const { return ending != RunEnding::going; }
    bool operator==(const RunState&) const = default;
};

// The records of a whole log, times spread over the run as its closing line allows.
std::vector<ReadingRecord> runRecords(const ParsedLog& log, const ShapedRun& run,
                                      const LogZone& zone);

// The state of the run that `log` holds after `readings` of its readings, `last` the record
// of the last of them: closed where the log has its closing line, going otherwise.
RunState runState(const ParsedLog& log, std::size_t readings,
                  const std::optional<ReadingRecord>& last, const LogZone& zone);

// The state of a log read whole: a log without its closing line will get none, so its run
// is cut short.
RunState wholeRunState(const ParsedLog& log, const std::vector<ReadingRecord>& records,
                       const LogZone& zone);

}  // namespace dmm::prn
