#include "dmmprn/output/csv_table.h"

#include <cstddef>

#include "dmmprn/output/text_forms.h"

namespace dmm::prn {
namespace {

constexpr std::string_view rowEnd = "\r\n";

std::string_view statusText(const std::optional<ReplyShape>& shape) {
    if (!shape) {
        return "unknown";
    }
    switch (shape->kind) {
        case ValueKind::number:
            return "ok";
        case ValueKind::overload:
            return "overload";
        case ValueKind::blank:
            break;
    }
    return "blank";
}

// Seconds with milliseconds, from whole milliseconds: "0.000", "12.345".
std::string secondsText(std::int64_t milliseconds) {
    std::string text = std::to_string(milliseconds / 1000) + ".";
    const std::string thousandths = std::to_string(1000 + milliseconds % 1000);
    return text + thousandths.substr(1);
}

}  // namespace

std::string csvHeader() {
    return "reading,reply,mode,value,unit,estimated_time,status,elapsed_s" + std::string(rowEnd);
}

std::string csvRow(const Reading& reading, const std::optional<ReplyShape>& shape,
                   const std::optional<RowTime>& time) {
    std::string row = std::to_string(reading.number);
    row += ',';
    row += formulaSafeCsvField(visibleText(reading.reply));
    row += ',';
    if (shape) {
        row += csvField(shape->mode);
        row += ',';
        row += csvField(shape->valueText);
        row += ',';
        row += csvField(shape->unit);
    } else {
        row += ",,";
    }
    row += ',';
    if (time) {
        row += isoTimeText(time->reading);
    }
    row += ',';
    row += statusText(shape);
    row += ',';
    if (time) {
        row += secondsText(time->reading - time->runStart);
    }
    row += rowEnd;
    return row;
}

std::string csvTable(const ParsedLog& log, const ShapedRun& run) {
    std::string table = csvHeader();
    table.reserve(log.readings.size() * 96);
    const std::optional<RunTimeline> timeline = runTimeline(log);
    for (std::size_t index = 0; index < log.readings.size(); ++index) {
        table += csvRow(log.readings[index], run.shapes[index],
                        timeline ? std::optional(timeline->rowTime(index)) : std::nullopt);
    }
    return table;
}

}  // namespace dmm::prn
