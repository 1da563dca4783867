// The live run's events and one page's stream of them: the order, the ids, resuming after
// Last-Event-ID with nothing twice, a new run, and pieces of any size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dmmprn/serve/event_stream.h"
#include "dmmprn/serve/live_run.h"
#include "support/fake_http_server.h"

namespace dmm::prn {
namespace {

using testing::FakeHttpServer;

// Feeds a LiveRun by hand, opens EventStreams on it and compares the text they give. A LiveRun
// keeps the events of the current run, and a stream holds its own place in them, so draining it
// twice gives first the backlog and then what is new. FakeHttpServer::drain takes what is ready
// now, and eventsOf shortens that text to names and ids for comparison. The ids join the run's
// start with 0 for the run event, the reading's number, or the word end.
constexpr std::string_view run1 = "2000-03-01T09:00:00";
constexpr std::string_view run2 = "2000-03-01T10:00:00";

std::string readingJson(std::uint32_t number) {
    return R"({"reading":)" + std::to_string(number) + "}";
}

// Both ends are included: 4 to 5 adds two readings.
void addReadings(LiveRun& run, std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t number = from; number <= to; ++number) {
        run.addReading(number, readingJson(number));
    }
}

// The events of a stream's text: name and id of each, "state" and ":" (a heartbeat) too.
std::vector<std::string> eventsOf(const std::string& text) {
    std::vector<std::string> events;
    std::size_t at = 0;
    while (at < text.size()) {
        // A blank line ends an event, so a complete text always ends in one.
        const std::size_t end = text.find("\n\n", at);
        EXPECT_NE(end, std::string::npos) << "an event cut off: " << text.substr(at);
        // Without this stop, npos + 2 would wrap round to 1 and the loop would scan the text again
        // from there.
        if (end == std::string::npos) {
            break;
        }
        const std::string event = text.substr(at, end - at);
        at = end + 2;
        // The reconnect delay is not an event; the first test checks it on the raw text.
        if (event.starts_with("retry: ")) {
            continue;
        }
        if (event == ":") {
            events.emplace_back(":");
            continue;
        }
        // Skips the 7 characters of "event: " and takes the rest of the first line.
        std::string named = event.substr(7, event.find('\n') - 7);
        // The id starts 5 characters after the line break found here. In "event: end\nid:
        // r/end\ndata: {}" the break is at 10 and the next one at 20, so 20 - 10 - 5 = 5
        // characters are taken: "r/end". A state event has no id and stays a bare name.
        if (const std::size_t id = event.find("\nid: "); id != std::string::npos) {
            named += " " + event.substr(id + 5, event.find('\n', id + 1) - id - 5);
        }
        events.push_back(named);
    }
    return events;
}

class EventStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the run starts, so that the start is counted too.
        live_.setOnChange([this] { ++changes_; });
        live_.startRun(run1, R"({"run":"2000-03-01T09:00:00","readings":0})");
        addReadings(live_, 1, 3);
    }

    LiveRun live_;
    int changes_ = 0;
};

TEST_F(EventStreamTest, GivesTheWholeRunThenTheState) {
    EventStream stream(live_, "");
    const std::string text = FakeHttpServer::drain(stream);
    EXPECT_TRUE(text.starts_with("retry: 1000\n\n")) << text;
    EXPECT_EQ(eventsOf(text),
              (std::vector<std::string>{
                  "run 2000-03-01T09:00:00/0", "reading 2000-03-01T09:00:00/1",
                  "reading 2000-03-01T09:00:00/2", "reading 2000-03-01T09:00:00/3", "state"}));
    EXPECT_NE(text.find("data: {\"reading\":2}\n"), std::string::npos) << text;
    // A second drain must not repeat the state while nothing has changed.
    EXPECT_EQ(FakeHttpServer::drain(stream), "") << "nothing new: the stream waits";
    // One call for the start of the run and one for each of the three readings; draining a stream
    // makes none.
    EXPECT_EQ(changes_, 4);
}

TEST_F(EventStreamTest, GoesOnWithWhatComesAndTheEnd) {
    EventStream stream(live_, "");
    // Takes the backlog away, so that the next drain shows only what is added afterwards.
    FakeHttpServer::drain(stream);
    addReadings(live_, 4, 5);
    live_.endRun(R"({"ended":true})");
    EXPECT_EQ(
        eventsOf(FakeHttpServer::drain(stream)),
        (std::vector<std::string>{"reading 2000-03-01T09:00:00/4", "reading 2000-03-01T09:00:00/5",
                                  "end 2000-03-01T09:00:00/end", "state"}));
    EXPECT_EQ(FakeHttpServer::drain(stream), "");
}

TEST_F(EventStreamTest, ResumesAfterTheLastEventIdItWasAskedWith) {
    live_.endRun(R"({"ended":true})");
    const std::string whole = "run 2000-03-01T09:00:00/0";
    // An empty list of events stands for the whole run from its start.
    struct Resume {
        std::string lastEventId;
        std::vector<std::string> events;
    };
    // An id resumes after the event it names, so /0 still gives reading 1, and /end leaves just
    // the state. The run part must match in full: a run with one more 0 at its end is another run.
    // The number must be plain digits of an event that exists, so a sign, trailing text, an
    // overflow, or 4 in a run of three readings all start over.
    const std::vector<Resume> cases = {
        {"2000-03-01T09:00:00/0",
         {"reading 2000-03-01T09:00:00/1", "reading 2000-03-01T09:00:00/2",
          "reading 2000-03-01T09:00:00/3", "end 2000-03-01T09:00:00/end", "state"}},
        {"2000-03-01T09:00:00/2",
         {"reading 2000-03-01T09:00:00/3", "end 2000-03-01T09:00:00/end", "state"}},
        {"2000-03-01T09:00:00/3", {"end 2000-03-01T09:00:00/end", "state"}},
        {"2000-03-01T09:00:00/end", {"state"}},
        // Another run, or an id that names nothing of this one: the run from its start.
        {"1999-03-01T09:00:00/2", {}},
        {"2000-03-01T09:00:00/4", {}},
        {"2000-03-01T09:00:00/-1", {}},
        {"2000-03-01T09:00:00/+1", {}},
        {"2000-03-01T09:00:00/1x", {}},
        {"2000-03-01T09:00:00/", {}},
        {"2000-03-01T09:00:00", {}},
        {"2000-03-01T09:00:000/1", {}},
        {"2000-03-01T09:00:00/99999999999999999999999", {}},
    };
    for (const Resume& each : cases) {
        SCOPED_TRACE(each.lastEventId);
        EventStream stream(live_, each.lastEventId);
        const auto events = eventsOf(FakeHttpServer::drain(stream));
        if (each.events.empty()) {
            // Makes the call to front() below valid.
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(events.front(), whole);
            // The run, its three readings, the end and the state.
            EXPECT_EQ(events.size(), 6U);
        } else {
            EXPECT_EQ(events, each.events);
        }
    }
}

TEST_F(EventStreamTest, StartsOverWithANewRun) {
    EventStream stream(live_, "");
    FakeHttpServer::drain(stream);
    // The open stream is not told anything itself: it finds the new run at its next drain. Numbers
    // start at 1 again, so the run part of the id is what tells this reading 1 from the earlier
    // one.
    live_.startRun(run2, R"({"run":"2000-03-01T10:00:00"})");
    addReadings(live_, 1, 1);
    EXPECT_EQ(eventsOf(FakeHttpServer::drain(stream)),
              (std::vector<std::string>{"run 2000-03-01T10:00:00/0",
                                        "reading 2000-03-01T10:00:00/1", "state"}));
    // Number 3 belongs to the former run, so a page that reconnects with it gets the new run from
    // the beginning.
    EventStream late(live_, "2000-03-01T09:00:00/3");
    EXPECT_EQ(eventsOf(FakeHttpServer::drain(late)).front(), "run 2000-03-01T10:00:00/0");
}

TEST_F(EventStreamTest, GivesTheSameBytesInPiecesOfAnySize) {
    addReadings(live_, 4, 200);
    EventStream whole(live_, "");
    // A piece of 1 MiB holds the whole text of 200 readings, which gives the reference without a
    // cut.
    const std::string expected = FakeHttpServer::drain(whole, 1 << 20);
    for (const std::size_t piece : {1U, 7U, 100U, 4096U}) {
        SCOPED_TRACE(piece);
        // A new stream for each size, since draining uses one up; the live run itself stays
        // unchanged.
        EventStream stream(live_, "");
        EXPECT_EQ(FakeHttpServer::drain(stream, piece), expected);
    }
}

TEST_F(EventStreamTest, SendsAHeartbeatOnlyWhenThereIsNothingElse) {
    EventStream stream(live_, "");
    FakeHttpServer::drain(stream);
    live_.heartbeat();
    EXPECT_EQ(FakeHttpServer::drain(stream), ":\n\n");
    // This beat is still waiting when the reading arrives, and it is dropped: the reading already
    // shows that the connection is alive.
    live_.heartbeat();
    addReadings(live_, 4, 4);
    EXPECT_EQ(eventsOf(FakeHttpServer::drain(stream)),
              (std::vector<std::string>{"reading 2000-03-01T09:00:00/4", "state"}));
}

TEST(LiveRunEvents, KeepEveryEventOnOneLine) {
    // CR and LF each become one space. A raw line break would end the data line, and what follows
    // it would be read as a field of its own.
    EXPECT_EQ(eventText("reading", "r/1", "{\"a\":\"x\ny\r\"}"),
              "event: reading\nid: r/1\ndata: {\"a\":\"x y \"}\n\n");
    // An empty id leaves out the id line, so a state event does not change the id a browser sends
    // when it reconnects.
    EXPECT_EQ(eventText("state", "", "{}"), "event: state\ndata: {}\n\n");
    LiveRun live;
    // The break in the run's name would otherwise begin a second id line in its events.
    live.startRun("run\nid: forged", "{}");
    EXPECT_EQ(live.run(), "run id: forged");
    live.addReading(1, "{\"reply\":\"a\nb\"}");
    EXPECT_EQ(live.readingLines(), "{\"reply\":\"a b\"}\n");
}

TEST(LiveRunEvents, WaitsWithoutARun) {
    LiveRun live;
    // An id cannot be resumed without a run, and the page still gets the state, here with a null
    // run.
    EventStream stream(live, "anything/1");
    EXPECT_EQ(eventsOf(FakeHttpServer::drain(stream)), std::vector<std::string>{"state"});
    EXPECT_TRUE(live.state().starts_with(R"({"run":null,"readings":0,)")) << live.state();
}

}  // namespace
}  // namespace dmm::prn
