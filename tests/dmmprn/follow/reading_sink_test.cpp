// A finished log handed to a sink whole: its run, every reading once in order, and its end.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "dmmprn/follow/reading_sink.h"
#include "parsed_log.h"
#include "support/log_bytes.h"

namespace dmm::prn {
namespace {

using testing::LogBytes;
using testing::parsed;

// What a sink was told, in order, as text.
class RecordingSink final : public ReadingSink {
public:
    void runBegan(const RunId& run) override { told.push_back("began " + run.text); }
    // Puts the numbers of one batch and the state's count into a single entry, so a run split into
    // several batches would show as several entries.
    void readings(std::span<const ReadingRecord> batch, const RunState& state) override {
        std::string line = "readings";
        for (const ReadingRecord& record : batch) {
            line += " " + std::to_string(record.reading);
        }
        told.push_back(line + " of " + std::to_string(state.readings));
    }
    // The count comes from the state and not from what was recorded, so it checks what the sink is
    // told at the end.
    void runEnded(const RunState& state) override {
        told.push_back("ended " + std::string(runEndingText(state.ending)) + " after " +
                       std::to_string(state.readings));
    }
    // Shared by the three callbacks, so one comparison checks their order as well as their
    // content.
    std::vector<std::string> told;
};

TEST(ReadingSink, GetsAWholeLogAsOneRun) {
    struct Case {
        std::string bytes;
        std::vector<std::string> told;
    };
    // The first log has a stop mark but no closing line, so it ends as cut short. The last has no
    // readings: the sink hears of its beginning and end, with no empty batch between them.
    const std::vector<Case> cases = {
        {LogBytes().opening("03-01-2000", "09:00:00").records(3).stopMark().bytes(),
         {"began 2000-03-01T09:00:00", "readings 1 2 3 of 3", "ended cut short after 3"}},
        {LogBytes().completeRun(2).bytes(),
         {"began 2000-03-01T09:05:07", "readings 1 2 of 2", "ended closed after 2"}},
        {LogBytes().completeRun(0).bytes(), {"began 2000-03-01T09:05:07", "ended closed after 0"}},
    };
    for (const Case& each : cases) {
        const ParsedLog log = parsed(each.bytes);
        RecordingSink sink;
        deliverWholeRun(log, shapeRun(log), UnknownZone(), sink);
        EXPECT_EQ(sink.told, each.told);
    }
}

}  // namespace
}  // namespace dmm::prn
