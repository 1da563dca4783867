// The follower's readings made into the page's live run: the same JSON objects as every JSON
// output, and a reply's markup never raw in them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dmmprn/follow/reading_sink.h"
#include "dmmprn/output/json_record.h"
#include "dmmprn/serve/page_feed.h"
#include "parsed_log.h"
#include "support/log_bytes.h"
#include "support/scripted_waiter.h"

namespace dmm::prn {
namespace {

using testing::LogBytes;
using testing::parsed;

// Delivers a parsed log through PageFeed into a LiveRun and compares the events, lines and state
// that come out with those made directly by the JSON output functions. The first two tests parse a
// log built with LogBytes, shape it and hand it to deliverWholeRun, which calls the feed. The last
// one drives the heartbeat by a scripted clock instead.
TEST(PageFeed, GivesTheRunItsReadingsAndItsEndAsTheirJsonObjects) {
    const ParsedLog log = parsed(LogBytes().completeRun(3).bytes());
    LiveRun live;
    PageFeed feed(live);
    deliverWholeRun(log, shapeRun(log), UnknownZone(), feed);

    const std::vector<ReadingRecord> records = runRecords(log, shapeRun(log), UnknownZone());
    // The run, three readings and the end; the fixed count also keeps the indexing below in range.
    ASSERT_EQ(live.events().size(), 5U);
    EXPECT_TRUE(live.events().front().starts_with("event: run\nid: 2000-03-01T09:05:07/0\n"));
    std::string lines;
    for (std::size_t index = 0; index < records.size(); ++index) {
        const std::string json = jsonRecord(records[index]);
        // Event 0 is the run itself, so record 0 is event 1 and has id number 1.
        EXPECT_EQ(live.events()[index + 1], "event: reading\nid: 2000-03-01T09:05:07/" +
                                                std::to_string(index + 1) + "\ndata: " + json +
                                                "\n\n");
        lines += json + "\n";
    }
    EXPECT_EQ(live.readingLines(), lines);
    EXPECT_TRUE(live.events().back().starts_with("event: end\nid: 2000-03-01T09:05:07/end\n"));
    EXPECT_TRUE(live.ended());
    EXPECT_EQ(live.state(), jsonRunState(wholeRunState(log, records, UnknownZone())));
}

TEST(PageFeed, KeepsAHostileReplyOutOfTheMarkup) {
    const std::vector<std::string> replies = {"<img src=x>  \r", "\"><svg onload", "</script>\r\n"};
    LogBytes bytes;
    bytes.opening();
    for (const std::string& reply : replies) {
        // A record holds exactly 14 bytes, so shorter replies are filled with spaces: the svg one
        // has 13 and gets one, the script one has 11 and gets three.
        bytes.record((reply + std::string(14, ' ')).substr(0, 14));
    }
    const ParsedLog log = parsed(bytes.bytes());
    LiveRun live;
    PageFeed feed(live);
    deliverWholeRun(log, shapeRun(log), UnknownZone(), feed);
    ASSERT_EQ(live.readings(), replies.size());
    for (const std::string& event : live.events()) {
        SCOPED_TRACE(event);
        EXPECT_EQ(event.find_first_of("<>"), std::string::npos);
        // The first blank line must be the one that ends the event, so the CR and LF in the last
        // reply have not split it.
        EXPECT_EQ(event.find("\n\n"), event.size() - 2) << "one event, one data line";
    }
    // The angle brackets are still there as JSON escapes, so the page gets the reply unchanged
    // after parsing.
    EXPECT_NE(live.readingLines().find("\\u003cimg src=x\\u003e"), std::string::npos)
        << live.readingLines();
}

TEST(StreamHeartbeat, BeatsOnceAnInterval) {
    testing::ScriptedWaiter waiter;
    LiveRun live;
    StreamHeartbeat heartbeat(waiter, live);
    waiter.addTimer(heartbeat);
    // One millisecond past the third interval, so the result does not depend on whether a timer
    // fires exactly at its time.
    waiter.pause(StreamHeartbeat::interval * 3 + std::chrono::milliseconds(1));
    // The heartbeat is destroyed before the waiter, so it is taken off the waiter first.
    waiter.removeTimer(heartbeat);
    EXPECT_EQ(live.heartbeats(), 3U);
}

}  // namespace
}  // namespace dmm::prn
