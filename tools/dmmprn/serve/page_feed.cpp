/*
 * Puts a batch's readings into the live run before the state that goes with them, and counts the
 * next heartbeat from when the last one was sent, not from when it fell due.
 */
#include "dmmprn/serve/page_feed.h"

#include "dmmprn/output/json_record.h"

namespace dmm::prn {

void PageFeed::runBegan(const RunId& run) {
    RunState opening;
    opening.run = run;
    live_.startRun(run.text, jsonRunState(opening));
}

void PageFeed::readings(std::span<const ReadingRecord> batch, const RunState& state) {
    for (const ReadingRecord& record : batch) {
        live_.addReading(record.reading, jsonRecord(record));
    }
    live_.setState(jsonRunState(state));
}

void PageFeed::runEnded(const RunState& state) {
    live_.endRun(jsonRunState(state));
}

void StreamHeartbeat::fire() {
    live_.heartbeat();
    last_ = waiter_.now();
}

}  // namespace dmm::prn
