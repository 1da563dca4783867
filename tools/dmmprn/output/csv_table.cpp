/*
 * Builds the CSV text of readings: csvRow makes one row from a record, and csvTable puts the
 * header before the rows of a whole log.
 */
#include "dmmprn/output/csv_table.h"

#include <vector>

#include "dmmprn/output/text_forms.h"

namespace dmm::prn {
namespace {

constexpr std::string_view rowEnd = "\r\n";

}  // namespace

std::string csvHeader() {
    return "reading,reply,mode,value,unit,estimated_time,status,elapsed_s,run,base_value,"
           "base_unit" +
           std::string(rowEnd);
}

// The cells stand in the order of csvHeader's names, and jsonRecord keeps that order too, so a new
// column has to go into all three.
std::string csvRow(const ReadingRecord& record) {
    std::string row = std::to_string(record.reading);
    row += ',';
    row += formulaSafeCsvField(visibleReply(record.reply));
    row += ',';
    row += csvField(record.mode);
    row += ',';
    row += csvField(record.value);
    row += ',';
    row += csvField(record.unit);
    row += ',';
    row += estimatedTimeText(record);
    row += ',';
    row += statusText(record.status);
    row += ',';
    row += elapsedSecondsText(record);
    row += ',';
    row += csvField(record.run.text);
    row += ',';
    row += baseValueText(record);
    row += ',';
    row += csvField(record.baseUnit);
    row += rowEnd;
    return row;
}

std::string csvTable(const ParsedLog& log, const ShapedRun& run, const LogZone& zone) {
    std::string table = csvHeader();
    // 128 bytes a row is an estimate, not a limit: longer rows still fit, at the cost of a
    // reallocation.
    table.reserve(log.readings.size() * 128);
    for (const ReadingRecord& record : runRecords(log, run, zone)) {
        table += csvRow(record);
    }
    return table;
}

}  // namespace dmm::prn
