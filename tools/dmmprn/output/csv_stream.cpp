/*
 * Passes a followed log's rows to the given write function: the header once in the constructor if
 * wanted, then one write per batch of joined rows.
 */
#include "dmmprn/output/csv_stream.h"

#include <string>
#include <utility>

#include "dmmprn/output/csv_table.h"

namespace dmm::prn {

CsvStream::CsvStream(Write write, bool withHeader) : write_(std::move(write)) {
    if (withHeader) {
        write_(csvHeader());
    }
}

void CsvStream::readings(std::span<const ReadingRecord> batch, const RunState& /*state*/) {
    std::string rows;
    for (const ReadingRecord& record : batch) {
        rows += csvRow(record);
    }
    write_(rows);
}

}  // namespace dmm::prn
