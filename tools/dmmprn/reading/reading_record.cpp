/*
 * Makes the records and run states that the outputs share, and the texts of their fields. A parsed
 * reading, the shape of its reply and its estimated time are joined into one ReadingRecord;
 * runRecords does this for a whole log, and runState and wholeRunState sum up the run around such
 * records. What is not known stays an empty optional or an empty string, and the text functions
 * turn an empty optional into an empty text.
 */
#include "dmmprn/reading/reading_record.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace dmm::prn {
namespace {

constexpr std::int64_t millisecondsPerSecond = 1000;

ReadingStatus statusOf(const std::optional<ReplyShape>& shape) {
    if (!shape) {
        return ReadingStatus::unknown;
    }
    switch (shape->kind) {
        case ValueKind::number:
            return ReadingStatus::ok;
        case ValueKind::overload:
            return ReadingStatus::overload;
        case ValueKind::blank:
            break;
    }
    return ReadingStatus::blank;
}

// The value in its unit without prefix, read from the decimal as shown with the prefix as a
// power of ten: "999.9" mV is read as "999.9e-3", which gives the double nearest 0.9999 (the
// product 999.9 × 0.001 is not).
double baseValueOf(const ReplyShape& shape) {
    // The factor must be above 0. log10 may land a hair beside the whole number, so it is rounded:
    // truncating -2.9999 would give -2 for a factor of 0.001.
    const auto exponent = static_cast<int>(std::lround(std::log10(shape.prefixFactor)));
    const std::string text = shape.valueText + "e" + std::to_string(exponent);
    double value = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // std::from_chars takes no leading space or plus sign and reports a value out of range; in
    // those cases the plain product stands in.
    return result.ec == std::errc{} ? value : shape.value * shape.prefixFactor;
}

}  // namespace

RunId RunId::of(const Stamp& start) {
    // The stamp's shapes are checked by the parser: "mm-dd-yyyy" and "hh:mm:ss".
    if (start.date.size() != 10) {
        return {start.date + "T" + start.time};
    }
    return {start.date.substr(6, 4) + "-" + start.date.substr(0, 2) + "-" +
            start.date.substr(3, 2) + "T" + start.time};
}

LogMoment LogMoment::at(std::int64_t localMilliseconds, const LogZone& zone) {
    // Rounds down to the whole second also before 1970: -1 ms gives -(1000 / 1000) = -1 and -1001
    // ms gives -2, where plain division would give 0 and -1, one second late.
    const std::int64_t seconds = localMilliseconds >= 0
                                     ? localMilliseconds / millisecondsPerSecond
                                     : -((-localMilliseconds + 999) / millisecondsPerSecond);
    return {localMilliseconds, zone.offsetMinutes(seconds)};
}

std::string isoText(const LogMoment& moment) {
    std::string text = isoTimeText(moment.localMilliseconds);
    if (moment.utcOffsetMinutes) {
        const int offset = *moment.utcOffsetMinutes;
        // The sign is written apart, because / and % would each carry it: -210 minutes has size
        // 210 and becomes "-03:30".
        const int size = std::abs(offset);
        std::array<char, 16> zone{};
        static_cast<void>(std::snprintf(zone.data(), zone.size(), "%c%02d:%02d",
                                        offset < 0 ? '-' : '+', size / 60, size % 60));
        text += zone.data();
    }
    return text;
}

std::string_view statusText(ReadingStatus status) {
    switch (status) {
        case ReadingStatus::ok:
            return "ok";
        case ReadingStatus::overload:
            return "overload";
        case ReadingStatus::blank:
            return "blank";
        case ReadingStatus::unknown:
            break;
    }
    return "unknown";
}

ReadingRecord readingRecord(const RunId& run, const Reading& reading,
                            const std::optional<ReplyShape>& shape,
                            const std::optional<RowTime>& time, const LogZone& zone) {
    ReadingRecord record;
    record.run = run;
    record.reading = reading.number;
    record.reply = reading.reply;
    record.status = statusOf(shape);
    if (shape) {
        record.mode = shape->mode;
        record.value = shape->valueText;
        record.unit = shape->unit;
        record.baseUnit = shape->baseUnit;
        // An overload or a blank keeps its mode and unit but gets no base value, so it cannot be
        // taken for a measured 0.
        if (shape->kind == ValueKind::number) {
            record.baseValue = baseValueOf(*shape);
        }
    }
    // Both times are set together or not at all.
    if (time) {
        record.estimatedTime = LogMoment::at(time->reading, zone);
        record.elapsedMilliseconds = time->reading - time->runStart;
    }
    return record;
}

ReadingRecord readingRecord(const RunId& run, const Reading& reading,
                            const std::optional<RowTime>& time, const LogZone& zone) {
    return readingRecord(run, reading, readReplyShape(reading.reply), time, zone);
}

std::string estimatedTimeText(const ReadingRecord& record) {
    return record.estimatedTime ? isoText(*record.estimatedTime) : std::string();
}

std::string elapsedSecondsText(const ReadingRecord& record) {
    if (!record.elapsedMilliseconds) {
        return {};
    }
    const std::int64_t milliseconds = *record.elapsedMilliseconds;
    const std::int64_t size = milliseconds < 0 ? -milliseconds : milliseconds;
    // Adding 1000 keeps the leading zeros: 12045 ms gives 1045, cut to "045", and so "12.045". The
    // sign is put in front separately, since -250 / 1000 is 0 and would lose it: "-0.250".
    const std::string thousandths = std::to_string(millisecondsPerSecond + size % 1000);
    return (milliseconds < 0 ? "-" : "") + std::to_string(size / 1000) + "." +
           thousandths.substr(1);
}

std::string baseValueText(const ReadingRecord& record) {
    if (!record.baseValue) {
        return {};
    }
    if (*record.baseValue == 0.0) {
        return "0";  // also negative zero
    }
    std::array<char, 64> text{};
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // and uses an exponent where that is shorter: 1000000 becomes "1e+06".
    const auto result = std::to_chars(text.data(), text.data() + text.size(), *record.baseValue);
    return result.ec == std::errc{} ? std::string(text.data(), result.ptr) : std::string();
}

std::string_view runEndingText(RunEnding ending) {
    switch (ending) {
        case RunEnding::going:
            return "going";
        case RunEnding::closed:
            return "closed";
        case RunEnding::cutShort:
            break;
    }
    return "cut short";
}

std::string_view stopReasonText(StopReason reason) {
    switch (reason) {
        case StopReason::userAborted:
            return userAbortedText;
        case StopReason::maximumReached:
            return maximumReachedText;
        case StopReason::none:
            break;
    }
    return {};
}

std::vector<ReadingRecord> runRecords(const ParsedLog& log, const ShapedRun& run,
                                      const LogZone& zone) {
    const RunId id = RunId::of(log.start);
    const std::optional<RunTimeline> timeline = runTimeline(log);
    std::vector<ReadingRecord> records;
    records.reserve(log.readings.size());
    for (std::size_t index = 0; index < log.readings.size(); ++index) {
        // `run.shapes` must hold one entry for each reading, in the same order; the index is not
        // checked. Without a timeline, as for a log with no closing line, the records carry no
        // times.
        records.push_back(
            readingRecord(id, log.readings[index], run.shapes[index],
                          timeline ? std::optional(timeline->rowTime(index)) : std::nullopt, zone));
    }
    return records;
}

RunState runState(const ParsedLog& log, std::size_t readings,
                  const std::optional<ReadingRecord>& last, const LogZone& zone) {
    RunState state;
    state.run = RunId::of(log.start);
    state.readings = readings;
    state.last = last;
    state.reason = log.reason;
    // The closing stamp alone decides, so a log cut within the line end after it is closed too. A
    // stamp that names no real moment still closes the run, only without an end time.
    if (log.end) {
        state.ending = RunEnding::closed;
        if (const auto seconds = stampSeconds(*log.end)) {
            state.endTime = LogMoment::at(*seconds * millisecondsPerSecond, zone);
        }
    }
    return state;
}

RunState wholeRunState(const ParsedLog& log, const std::vector<ReadingRecord>& records,
                       const LogZone& zone) {
    RunState state = runState(
        log, records.size(),
        records.empty() ? std::nullopt : std::optional<ReadingRecord>(records.back()), zone);
    // Only a run still going is changed; one with a closing stamp stays closed.
    if (!state.ended()) {
        state.ending = RunEnding::cutShort;
    }
    return state;
}

}  // namespace dmm::prn
