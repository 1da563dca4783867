#include "dmmprn/output/csv_table.h"

#include <cstddef>
#include <optional>

#include "dmmprn/output/text_forms.h"
#include "dmmprn/reading/log_time.h"

namespace dmm::prn {
namespace {

constexpr std::string_view rowEnd = "\r\n";

}  // namespace

std::string csvTable(const ParsedLog& log, const ShapedRun& run) {
    std::string table = "reading,reply,mode,value,unit,estimated_time";
    table += rowEnd;
    table.reserve(log.readings.size() * 80);
    const std::optional<RunTimeline> timeline = runTimeline(log);
    for (std::size_t index = 0; index < log.readings.size(); ++index) {
        const Reading& reading = log.readings[index];
        const auto& shape = run.shapes[index];
        table += std::to_string(reading.number);
        table += ',';
        table += formulaSafeCsvField(visibleReply(reading.reply));
        table += ',';
        if (shape) {
            table += csvField(shape->mode);
            table += ',';
            table += csvField(shape->valueText);
            table += ',';
            table += csvField(shape->unit);
        } else {
            table += ",,";
        }
        table += ',';
        if (timeline) {
            table += isoTimeText(timeline->readingMilliseconds(index));
        }
        table += rowEnd;
    }
    return table;
}

}  // namespace dmm::prn
