// The readings the view hands on, as the broker gets them: each reading's JSON as --json
// writes it, and the run's state as of the last reading sent, its end only with the last one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dmmprn/follow/reading_sink.h"
#include "dmmprn/output/json_lines.h"
#include "dmmprn/output/json_record.h"
#include "dmmprn/publish/mqtt_sink.h"
#include "parsed_log.h"
#include "support/fake_mqtt_session.h"
#include "support/log_bytes.h"
#include "support/scripted_waiter.h"

namespace dmm::prn {
namespace {

using testing::FakeMqttSession;
using testing::LogBytes;
using testing::parsed;
using testing::ScriptedWaiter;

// Members are built in declaration order, and the publisher takes the waiter and the broker while
// the sink takes the publisher, so this order must stay. The address's last part, "dmm", is the
// prefix of the topics the tests look up, dmm/reading and dmm/state.
struct Published {
    ScriptedWaiter waiter;
    FakeMqttSession broker;
    MqttPublisher publisher{{broker, waiter, [](const std::string&) {}},
                            MqttAddress{false, "b", 1883, std::nullopt, "dmm"},
                            MqttEndpoint()};
    MqttSink sink{publisher};

    // The broker is given its listener before the publisher starts, so the publisher is already
    // known when start() runs.
    Published() {
        broker.listen(publisher);
        publisher.start();
    }
};

// Sets only the run, the count and the last reading. The ending, reason and end time keep the
// defaults of RunState, which is what sets this state apart from the one wholeRunState gives.
RunState goingAfter(const RunId& run, std::size_t readings, const ReadingRecord& last) {
    RunState state;
    state.run = run;
    state.readings = readings;
    state.last = last;
    return state;
}

// Splits at each line feed and leaves the line feed out. "a\nb\n" gives a and b with start at 4,
// the size of the text; "a\nb" gives only a, and start stays at 2 of 3, so the check below fails.
// Empty text gives no lines and passes.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "every line ends in a line feed";
    return lines;
}

TEST(MqttSink, PublishesWhatJsonLinesWriteAndTheRunsState) {
    // The second reply holds a NUL, so its length of 14 is passed explicitly; without it the
    // string would end after 6 bytes.
    const ParsedLog log = parsed(LogBytes()
                                     .opening("03-01-2000", "09:00:00")
                                     .record("DC  1.234   V\r")
                                     .record(std::string("a,\"b\"\\\x00\xff\xb5    \r", 14))
                                     .record("OH   O.L MOhm\r")
                                     .stopMark()
                                     .reason("USER ABORTED OPERATION")
                                     .closing("03-01-2000", "09:01:00")
                                     .bytes());
    const ShapedRun shaped = shapeRun(log);
    const std::vector<ReadingRecord> records = runRecords(log, shaped, UnknownZone());
    Published published;
    published.broker.accept();
    deliverWholeRun(log, shaped, UnknownZone(), published.sink);
    published.broker.acknowledge();
    EXPECT_EQ(published.broker.deliveredOn("dmm/reading"), linesOf(jsonLines(records)));
    EXPECT_EQ(published.broker.retained("dmm/state"),
              jsonRunState(wholeRunState(log, records, UnknownZone())));
}

TEST(MqttSink, AStateOfPartOfTheRunNamesItsLastReadingAndIsNotEnded) {
    const ParsedLog log = parsed(LogBytes().completeRun(3).bytes());
    const ShapedRun shaped = shapeRun(log);
    const std::vector<ReadingRecord> records = runRecords(log, shaped, UnknownZone());
    const RunState whole = wholeRunState(log, records, UnknownZone());
    Published published;
    // The broker already has the first reading; the publisher resumes after it, and the
    // states it sends on the way name what is out.
    published.broker.retain("dmm/state", jsonRunState(goingAfter(whole.run, 1, records[0])));
    // The retained state has to be in place before the broker accepts, since it is what tells the
    // publisher where to resume.
    published.broker.accept();
    published.sink.runBegan(whole.run);
    // The batch holds readings 1 and 2, but only reading 2 may reach the broker, as the retained
    // state already counts 1.
    published.sink.readings(std::span(records).first(2), goingAfter(whole.run, 2, records[1]));
    published.broker.acknowledge();
    EXPECT_EQ(published.broker.deliveredOn("dmm/reading"),
              std::vector<std::string>{jsonRecord(records[1])});
    EXPECT_EQ(published.broker.retained("dmm/state"),
              jsonRunState(goingAfter(whole.run, 2, records[1])));
    // The last batch comes with the state of the whole run, and runEnded repeats that same state.
    published.sink.readings(std::span(records).last(1), whole);
    published.sink.runEnded(whole);
    published.broker.acknowledge();
    EXPECT_EQ(published.broker.retained("dmm/state"), jsonRunState(whole));
}

TEST(JsonLinesSink, WritesEachBatchAsItsLines) {
    const ParsedLog log = parsed(LogBytes().completeRun(5).bytes());
    const std::vector<ReadingRecord> records = runRecords(log, shapeRun(log), UnknownZone());
    std::vector<std::string> written;
    // The lines arrive as a view and are copied into a string, so the checks below do not depend
    // on how long the viewed bytes live.
    JsonLinesSink sink([&](std::string_view lines) { written.emplace_back(lines); });
    sink.runBegan(records[0].run);
    sink.readings(std::span(records).first(2), goingAfter(records[0].run, 2, records[1]));
    sink.readings(std::span(records).last(3), goingAfter(records[0].run, 5, records[4]));
    // Two batches make two writes, so runBegan must write nothing.
    ASSERT_EQ(written.size(), 2U);
    EXPECT_EQ(linesOf(written[0]),
              (std::vector<std::string>{jsonRecord(records[0]), jsonRecord(records[1])}));
    // Batches join without a separator because each ends in its own line feed: 2 lines and 3 lines
    // make 5.
    EXPECT_EQ(linesOf(written[0] + written[1]).size(), 5U);
}

}  // namespace
}  // namespace dmm::prn
