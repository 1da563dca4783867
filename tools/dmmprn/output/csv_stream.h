// The CSV rows of a followed log as they come: the header once, then each reading's row (see
// output/csv_table.h); a new run goes on under the same header, its reading numbers starting
// again at 1 and its run column telling it apart.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "dmmprn/follow/reading_sink.h"

namespace dmm::prn {

class CsvStream final : public ReadingSink {
public:
    using Write = std::function<void(std::string_view bytes)>;

    // Writes the header at once, unless the rows go on under a header written before.
    CsvStream(Write write, bool withHeader);

    void runBegan(const RunId& /*run*/) override {}
    void readings(std::span<const ReadingRecord> batch, const RunState& state) override;
    void runEnded(const RunState& /*state*/) override {}

private:
    Write write_;
};

}  // namespace dmm::prn
