/*
 * Turns a finished log into the calls a followed run would make, with one state, worked out before
 * the first call, for all of them.
 */
#include "dmmprn/follow/reading_sink.h"

#include <vector>

namespace dmm::prn {

void deliverWholeRun(const ParsedLog& log, const ShapedRun& run, const LogZone& zone,
                     ReadingSink& sink) {
    const std::vector<ReadingRecord> records = runRecords(log, run, zone);
    const RunState state = wholeRunState(log, records, zone);
    sink.runBegan(state.run);
    // A run without readings gives the sink no empty batch.
    if (!records.empty()) {
        sink.readings(records, state);
    }
    sink.runEnded(state);
}

}  // namespace dmm::prn
