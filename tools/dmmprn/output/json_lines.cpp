/*
 * Writes each record as its jsonRecord object plus a line feed; the sink hands a batch over in a
 * single write.
 */
#include "dmmprn/output/json_lines.h"

#include "dmmprn/output/json_record.h"

namespace dmm::prn {

std::string jsonLines(std::span<const ReadingRecord> batch) {
    std::string lines;
    for (const ReadingRecord& record : batch) {
        lines += jsonRecord(record);
        lines += '\n';
    }
    return lines;
}

void JsonLinesSink::readings(std::span<const ReadingRecord> batch, const RunState& /*state*/) {
    write_(jsonLines(batch));
}

}  // namespace dmm::prn
