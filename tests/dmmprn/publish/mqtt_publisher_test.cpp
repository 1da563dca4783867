// The publisher against a broker of the tests: every reading once and in order, at most the
// in-flight bound unacknowledged, a broker that forgets or a viewer started again resumed from
// the retained state, the backoff, and refusals.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dmmprn/publish/mqtt_publisher.h"
#include "support/fake_mqtt_session.h"
#include "support/scripted_waiter.h"

namespace dmm::prn {
namespace {

using dmm::testing::FakeMqttSession;
using dmm::testing::ScriptedWaiter;

// The three topics below are built from this string when the program starts, in the order they are
// written, so it has to stay above them.
const std::string prefix = "lab/bench3/dmm1";
const std::string readingTopic = prefix + "/reading";
const std::string stateTopic = prefix + "/state";
const std::string statusTopic = prefix + "/status";

// The run and the number together identify a reading, so a comparison of delivered texts shows a
// lost, repeated or misplaced one.
std::string readingText(const std::string& run, std::size_t number) {
    return "{\"run\":\"" + run + "\",\"reading\":" + std::to_string(number) + "}";
}

// Both ends are included, and a first number above the last gives an empty list. A test uses that
// to say that nothing was sent: from 21 to 20.
std::vector<std::string> readingTexts(const std::string& run, std::size_t first, std::size_t last) {
    std::vector<std::string> texts;
    for (std::size_t number = first; number <= last; ++number) {
        texts.push_back(readingText(run, number));
    }
    return texts;
}

// A state as the real one is laid out: a "last" object that names the run and a reading of
// its own comes before the top-level fields, which alone count.
std::string stateText(const std::string& run, std::size_t count, bool ended) {
    return "{\"last\":{\"run\":\"other\",\"readings\":999},\"run\":\"" + run +
           "\",\"readings\":" + std::to_string(count) + ",\"ended\":" + (ended ? "true" : "false") +
           "}";
}

// A run whose texts follow from its identity and a number, so the tests can work out every
// expected message without a log. Readings are numbered from 1.
class FakeRun final : public PublishedRun {
public:
    FakeRun(std::string identity, std::size_t readings, bool ended)
        : identity_(std::move(identity)), readings_(readings), ended_(ended) {}
    const std::string& identity() const override { return identity_; }
    std::size_t readings() const override { return readings_; }
    bool ended() const override { return ended_; }
    std::string readingText(std::size_t number) const override {
        // A publisher that asks for reading 0, or for one the run does not hold yet, fails the
        // test here, even if the message would never be compared.
        EXPECT_GE(number, 1U);
        EXPECT_LE(number, readings_);
        // The qualified name is needed: inside the class the plain name finds this member, which
        // hides the free function of the same name.
        return ::dmm::prn::readingText(identity_, number);
    }
    std::string stateText(std::size_t count) const override {
        // A state counts as ended only when it covers the last reading. For an ended run of 100
        // readings, a state at 64 still says false, so a reader can't take a half-sent run for a
        // whole one.
        return ::dmm::prn::stateText(identity_, count, ended_ && count == readings_);
    }
    // This changes the numbers and tells nobody. A test that wants the publisher to act on the
    // growth at once calls runGrew() afterwards.
    void grow(std::size_t readings, bool ended) {
        readings_ = readings;
        ended_ = ended;
    }

private:
    std::string identity_;
    std::size_t readings_;
    bool ended_;
};

MqttEndpoint endpoint() {
    MqttEndpoint endpoint;
    endpoint.host = "broker.lab";
    endpoint.port = 1883;
    endpoint.user = "meter";
    endpoint.password = "secret";
    return endpoint;
}

// The publisher is initialised with the waiter and the broker, and its callback writes to the list
// of lines, so all three are declared before it and outlive it. The callback holds this World's
// address, so a World must stay where it was built.
struct World {
    ScriptedWaiter waiter;
    FakeMqttSession broker;
    std::vector<std::string> said;
    MqttPublisher publisher{
        {broker, waiter, [this](const std::string& line) { said.push_back(line); }},
        MqttAddress{false, "broker.lab", 1883, "meter", prefix},
        endpoint()};

    // Closes the circle: the publisher was given the broker, and now the broker learns whom to
    // tell of its events.
    World() { broker.listen(publisher); }

    // The publisher takes ownership of the run. The reference lets a test make the run grow later,
    // and is good for as long as the publisher keeps it.
    FakeRun& addRun(const std::string& identity, std::size_t readings, bool ended) {
        auto run = std::make_unique<FakeRun>(identity, readings, ended);
        FakeRun& added = *run;
        publisher.addRun(std::move(run));
        return added;
    }
    // Waits, as the program does, until the publisher tries to connect once more.
    Duration waitForConnect() {
        // Counting from here means an attempt made earlier does not satisfy the wait. The time
        // returned comes from the scripted waiter's clock, so tests can compare it with a delay
        // exactly.
        const int before = broker.connects();
        const Duration start = waiter.now();
        waiter.waitUntil([&] { return broker.connects() > before; }, std::nullopt);
        return waiter.now() - start;
    }
};

// The whole course of a run without trouble. Acknowledging sets each next step going: first the
// sync, then "online" and the readings, then the state that covers them.
TEST(MqttPublisher, PublishesEveryReadingInOrderThenTheStateAndEndsAsAgreed) {
    World world;
    world.publisher.start();
    world.addRun("2000-03-01T09:00:00", 5, true);
    // The will is part of the connection request, so it is checked before the broker accepts.
    EXPECT_EQ(world.broker.endpoint().will.topic, statusTopic);
    EXPECT_EQ(world.broker.endpoint().will.payload, "offline");
    EXPECT_TRUE(world.broker.endpoint().will.retained);
    EXPECT_EQ(world.broker.endpoint().password, "secret");
    world.broker.accept();
    world.broker.acknowledge();
    EXPECT_EQ(world.broker.deliveredOn(readingTopic), readingTexts("2000-03-01T09:00:00", 1, 5));
    EXPECT_EQ(world.broker.retained(stateTopic), stateText("2000-03-01T09:00:00", 5, true));
    EXPECT_EQ(world.broker.retained(statusTopic), "online");
    EXPECT_FALSE(world.broker.subscribedTo(stateTopic)) << "its own states would come back";
    // An ended run with everything acknowledged does not finish the publisher, as another run may
    // follow. It takes finish().
    EXPECT_FALSE(world.publisher.finished());

    // A broker discards the will when a connection ends as agreed, so the publisher has to send
    // "offline" itself and see it acknowledged before it disconnects.
    world.publisher.finish();
    world.broker.acknowledge();
    EXPECT_EQ(world.broker.retained(statusTopic), "offline");
    EXPECT_TRUE(world.publisher.finished());
    EXPECT_EQ(world.broker.agreedEnds(), 1);
    // A first connection that simply works is not worth a line to the user.
    EXPECT_TRUE(world.said.empty());
}

TEST(MqttPublisher, KeepsAtMostTheBoundInFlightAndTheRestWaits) {
    // Three full windows and five readings over, so the end of the run does not fall on a window's
    // edge.
    constexpr std::size_t readings = 3 * MqttPublisher::inFlightBound + 5;
    World world;
    world.publisher.start();
    world.addRun("run", readings, false);
    world.broker.accept();
    world.broker.acknowledge(1);  // the sync, whose echo starts the readings
    // Counted on the reading topic alone, because "online" is also on its way and is not part of
    // the bound checked here.
    EXPECT_EQ(world.broker.unacknowledgedOn(readingTopic), MqttPublisher::inFlightBound);
    // One acknowledgement at a time, as a busy broker sends them: the window stays full, and
    // the state goes with every window's worth, not with every reading.
    while (world.broker.unacknowledged() > 0) {
        EXPECT_LE(world.broker.unacknowledgedOn(readingTopic), MqttPublisher::inFlightBound);
        world.broker.acknowledge(1);
    }
    EXPECT_EQ(world.broker.deliveredOn(readingTopic), readingTexts("run", 1, readings));
    const std::vector<std::string> states = world.broker.deliveredOn(stateTopic);
    ASSERT_FALSE(states.empty());
    // The division drops the five left over and gives 3 for a bound above 5, so at most four
    // states are allowed: one for each full window and one for the rest.
    EXPECT_LE(states.size(), readings / MqttPublisher::inFlightBound + 1);
    // The run has not ended, yet the last state must name its last reading; otherwise a restart
    // would send the tail again.
    EXPECT_EQ(states.back(), stateText("run", readings, false));
}

// A run that is still being logged: the publisher catches up, waits, and goes on from there when
// told.
TEST(MqttPublisher, SendsWhatTheRunGainsAsItGrows) {
    World world;
    world.publisher.start();
    FakeRun& run = world.addRun("run", 2, false);
    world.broker.accept();
    world.broker.acknowledge();
    run.grow(7, false);
    world.publisher.runGrew();
    world.broker.acknowledge();
    // The state is sent as soon as the publisher has caught up, although seven readings may not
    // fill a window.
    EXPECT_EQ(world.broker.retained(stateTopic), stateText("run", 7, false));
    run.grow(9, true);
    world.publisher.runGrew();
    world.broker.acknowledge();
    // The list covers all three stages, so a reading sent again after either growth would show up
    // here.
    EXPECT_EQ(world.broker.deliveredOn(readingTopic), readingTexts("run", 1, 9));
    EXPECT_EQ(world.broker.retained(stateTopic), stateText("run", 9, true));
}

// Acknowledgements are not carried over to the next connection: the retained state alone decides
// where to go on. Readings may therefore arrive twice, but none is left out.
TEST(MqttPublisher, AfterALostConnectionSendsAgainWhatWasNotAcknowledged) {
    World world;
    world.publisher.start();
    world.addRun("run", 100, true);
    world.broker.accept();
    world.broker.acknowledge(1 + 1 + 30);  // the sync, "online" and 30 readings
    world.broker.lose();
    // The delay is counted from the loss, and the clock moves only in this wait, so the two must
    // be equal.
    EXPECT_EQ(world.waitForConnect(), MqttPublisher::firstRetryDelay);
    world.broker.accept();
    world.broker.acknowledge();
    // The broker's state named none of them (no state was sent before the loss), so the run
    // went again from its start: every reading, in order, after the 30 of the first time.
    std::vector<std::string> expected = readingTexts("run", 1, 30);
    // That makes 130 deliveries for 100 readings, with 1 to 30 among them twice.
    const auto all = readingTexts("run", 1, 100);
    expected.insert(expected.end(), all.begin(), all.end());
    EXPECT_EQ(world.broker.deliveredOn(readingTopic), expected);
    // One line for the loss and one for the return, which also says where the run is taken up.
    ASSERT_EQ(world.said.size(), 2U);
    EXPECT_EQ(world.said[0],
              "the MQTT broker broker.lab:1883: connection lost; trying again in 1 s");
    EXPECT_EQ(world.said[1],
              "the MQTT broker broker.lab:1883: connected again; going on from the start of the "
              "run");
}

// The counterpart of the test before: here the state was acknowledged before the loss, so it names
// reading 40 and nothing is sent twice.
TEST(MqttPublisher, ResumesAfterTheLastReadingTheRetainedStateHolds) {
    World world;
    world.publisher.start();
    world.addRun("run", 40, false);
    world.broker.accept();
    world.broker.acknowledge();  // readings 1-40 and their state
    world.broker.lose();
    world.waitForConnect();
    world.broker.accept();
    world.broker.acknowledge();
    EXPECT_EQ(world.broker.deliveredOn(readingTopic), readingTexts("run", 1, 40));
    EXPECT_EQ(world.said.back(),
              "the MQTT broker broker.lab:1883: connected again; going on after reading 40 of "
              "the run");
}

// What a broker has acknowledged can still be lost with it. Since the publisher asks the broker's
// state anew on each connection, and doesn't rely on its own count, it notices and fills the hole.
TEST(MqttPublisher, ABrokerKilledBeforeItSavedIsSentWhatItForgot) {
    World world;
    world.publisher.start();
    FakeRun& run = world.addRun("run", 10, false);
    world.broker.accept();
    world.broker.acknowledge();
    world.broker.save();  // the state of reading 10 is on the broker's disk
    run.grow(25, false);
    world.publisher.runGrew();
    world.broker.acknowledge();  // 11-25 acknowledged, but never saved
    // The retained state falls back to the saved one, which names reading 10, so the next
    // connection starts at 11.
    world.broker.kill();
    world.waitForConnect();
    world.broker.accept();
    world.broker.acknowledge();
    // 25 readings and then 11 to 25 again, 40 deliveries in all.
    std::vector<std::string> expected = readingTexts("run", 1, 25);
    const auto again = readingTexts("run", 11, 25);
    expected.insert(expected.end(), again.begin(), again.end());
    EXPECT_EQ(world.broker.deliveredOn(readingTopic), expected);
    EXPECT_EQ(world.broker.retained(stateTopic), stateText("run", 25, false));
}

// Each case is a fresh publisher with a run of 20 readings, and the broker's retained state is all
// it can know of the past. A state is used only if it names this run; with anything else the run
// goes from its first reading.
TEST(MqttPublisher, AViewerStartedAgainGoesOnWhereTheBrokersStateEnds) {
    // A first reading of 21 means that none is sent, as the run has 20. This also holds for the
    // state that claims 500: the count is held to what the run has.
    const struct {
        const char* name;
        std::optional<std::string> retained;
        std::size_t firstSent;
    } cases[] = {
        {"the same run", stateText("run", 12, false), 13},
        {"a whole run already", stateText("run", 20, true), 21},
        {"another run", stateText("an earlier run", 12, true), 1},
        {"no state", std::nullopt, 1},
        {"a state that is not ours", std::string("{\"temperature\":21.5}"), 1},
        {"a state beyond the log", stateText("run", 500, false), 21},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        World world;
        if (each.retained) {
            // Retained before the start, as a viewer that ran earlier would have left it.
            world.broker.retain(stateTopic, *each.retained);
        }
        world.publisher.start();
        world.addRun("run", 20, true);
        world.broker.accept();
        world.broker.acknowledge();
        EXPECT_EQ(world.broker.deliveredOn(readingTopic), readingTexts("run", each.firstSent, 20));
        // Whatever was there before, the broker ends up with the true state of this run, so the
        // claim of 500 is replaced by 20.
        EXPECT_EQ(world.broker.retained(stateTopic), stateText("run", 20, true));
    }
}

// Runs are sent strictly one after the other. The first has to be complete, with its state, before
// the second begins, because there is one state topic and it can name one run at a time.
TEST(MqttPublisher, ARunThatReplacesTheLogFollowsTheRunBeforeIt) {
    World world;
    world.publisher.start();
    FakeRun& first = world.addRun("first", 30, false);
    world.broker.accept();
    // The sync, "online" and ten readings, too few for a state, so the first run will start over.
    world.broker.acknowledge(1 + 1 + 10);
    world.broker.lose();
    // The growth comes while there is no connection, and runGrew() is not called: the publisher
    // must see the 35 readings when it sends the run.
    first.grow(35, false);  // cut short: the log was replaced after 35 readings
    world.addRun("second", 4, true);
    world.waitForConnect();
    world.broker.accept();
    world.broker.acknowledge();
    // Ten readings before the loss, then 35 and 4: 49 deliveries.
    std::vector<std::string> expected = readingTexts("first", 1, 10);
    const auto firstRun = readingTexts("first", 1, 35);
    const auto secondRun = readingTexts("second", 1, 4);
    expected.insert(expected.end(), firstRun.begin(), firstRun.end());
    expected.insert(expected.end(), secondRun.begin(), secondRun.end());
    EXPECT_EQ(world.broker.deliveredOn(readingTopic), expected);
    // The last state but one closes the first run at 35. With fewer than two states the index
    // wraps round to a huge number, and at() throws instead of reading outside the list.
    EXPECT_EQ(
        world.broker.deliveredOn(stateTopic).at(world.broker.deliveredOn(stateTopic).size() - 2),
        stateText("first", 35, false));
    EXPECT_EQ(world.broker.retained(stateTopic), stateText("second", 4, true));
}

// Here the run is added before the start, the other way round from most tests, so both orders are
// covered.
TEST(MqttPublisher, BacksOffFromOneSecondDoublingToThirtyAndSaysEachNewDelayOnce) {
    World world;
    world.addRun("run", 3, true);
    world.publisher.start();
    std::vector<long long> delays;
    for (int attempt = 0; attempt < 8; ++attempt) {
        // The broker never accepted, so this is a failed attempt and not a lost connection, and
        // the reason given goes into the line for the user.
        world.broker.lose("Connection refused");
        delays.push_back(
            std::chrono::duration_cast<std::chrono::seconds>(world.waitForConnect()).count());
    }
    // The sixth delay would be 32 s and is cut to 30.
    EXPECT_EQ(delays, (std::vector<long long>{1, 2, 4, 8, 16, 30, 30, 30}));
    // Eight failures but six different delays, so the last two add no line.
    ASSERT_EQ(world.said.size(), 6U);
    EXPECT_EQ(world.said[5],
              "the MQTT broker broker.lab:1883: Connection refused; trying again in 30 s");
    // Once through, the next trouble starts from one second again.
    world.broker.accept();
    // The reset is tested only after the sync has come back; acceptance alone is not what this
    // test shows to be enough.
    world.broker.acknowledge();
    world.broker.lose();
    EXPECT_EQ(world.waitForConnect(), MqttPublisher::firstRetryDelay);
}

// Trying again would not help against a refusal, so it leaves the publisher as an exception. It
// comes out of the broker call that delivers the refusal, which is why those calls stand inside
// the try blocks.
TEST(MqttPublisher, ARefusalIsRaisedWithTheBrokerAndTheReason) {
    World refusedConnection;
    refusedConnection.publisher.start();
    try {
        refusedConnection.broker.refuse("Bad user name or password");
        // Without this line the test would pass when nothing is thrown.
        FAIL() << "no refusal raised";
    } catch (const BrokerRefused& refusal) {
        EXPECT_EQ(refusal.message,
                  "the MQTT broker broker.lab:1883 refused the connection: Bad user name or "
                  "password");
    }

    World refusedMessage;
    refusedMessage.publisher.start();
    refusedMessage.addRun("run", 3, true);
    refusedMessage.broker.accept();
    refusedMessage.broker.acknowledge(2);  // the sync and "online"
    try {
        // With the sync and "online" out of the way, the next message in line is the first
        // reading, so the error has to name the reading topic.
        refusedMessage.broker.refuseNext("Not authorized");
        FAIL() << "no refusal raised";
    } catch (const BrokerRefused& refusal) {
        EXPECT_EQ(refusal.message, "the MQTT broker broker.lab:1883 refused a message to " +
                                       readingTopic + ": Not authorized");
    }

    World refusedSubscription;
    refusedSubscription.publisher.start();
    // The connection itself is accepted here and the subscription refused. Without it the
    // publisher could not read the state to resume from.
    EXPECT_THROW(refusedSubscription.broker.accept(false), BrokerRefused);
}

// A connection can hang at two points: before the broker answers, and after it accepts but before
// the sync comes back. Both are held to the same time limit, but the message differs, since a
// missing echo may be a matter of read permission.
TEST(MqttPublisher, AConnectionThatGetsNoFurtherThanItsStartIsTriedAgain) {
    const struct {
        const char* name;
        bool accepted;  // the broker took the connection, but never sent the sync back
        std::string said;
    } cases[] = {
        {"no answer", false,
         "the MQTT broker broker.lab:1883: no answer within 30 s; trying again in 1 s"},
        {"no echo", true,
         "the MQTT broker broker.lab:1883: it did not send lab/bench3/dmm1/sync back within 30 "
         "s (may the viewer read lab/bench3/dmm1/state and lab/bench3/dmm1/sync?); trying "
         "again in 1 s"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        World world;
        world.publisher.start();
        world.addRun("run", 3, true);
        if (each.accepted) {
            world.broker.accept();
        }
        // 30 s of waiting for the answer and then the first delay of 1 s, so the next attempt
        // comes after 31 s.
        EXPECT_EQ(world.waitForConnect(),
                  MqttPublisher::answerLimit + MqttPublisher::firstRetryDelay);
        EXPECT_EQ(world.broker.agreedEnds(), 1)
            << "the stuck connection is ended, without its will";
        EXPECT_EQ(world.said, std::vector<std::string>{each.said});
        world.broker.accept();
        world.broker.acknowledge();
        // Each reading arrives once, which shows that none was sent on the stuck connection before
        // its sync came back.
        EXPECT_EQ(world.broker.deliveredOn(readingTopic), readingTexts("run", 1, 3));
    }
}

// The broker may publish the will of an old connection after the new one is up, and the retained
// status would then call a running viewer offline. The publisher listens to its own status topic
// and corrects it.
TEST(MqttPublisher, ALateWillOfAConnectionGivenUpIsAnsweredOnline) {
    World world;
    world.publisher.start();
    world.addRun("run", 3, false);
    world.broker.accept();
    world.broker.acknowledge();
    ASSERT_EQ(world.broker.retained(statusTopic), "online");
    world.broker.publishFromElsewhere(statusTopic, "offline");
    // The wrong status stands until the answer gets through, which the next acknowledgement brings
    // about.
    EXPECT_EQ(world.broker.retained(statusTopic), "offline");
    world.broker.acknowledge();
    EXPECT_EQ(world.broker.retained(statusTopic), "online");
    // Its own "offline" at the end is not answered.
    world.publisher.finish();
    // If this "offline" were answered as well, the status would end as "online" after the viewer
    // has gone.
    world.broker.acknowledge();
    EXPECT_EQ(world.broker.retained(statusTopic), "offline");
    EXPECT_TRUE(world.publisher.finished());
}

// Text from the broker may be anything, so whatever is not a complete object with a string run and
// a non-negative count gives no progress, and the run is then sent from its start.
TEST(RetainedProgress, ReadsTheTopLevelRunAndReadingsOnly) {
    // An empty run means that no progress is expected, and the count beside it is not looked at.
    // The case with run "y" hides a quoted "run" and a brace inside a string and a count of 5 in a
    // nested object; the top-level 7 must win.
    const struct {
        std::string state;
        std::optional<std::string> run;
        std::size_t readings;
    } cases[] = {
        {"{\"run\":\"2000-03-01T09:00:00\",\"readings\":12,\"last\":null}", "2000-03-01T09:00:00",
         12},
        {stateText("r", 3, true), "r", 3},
        {"{\"last\":{\"reply\":\"\\\"run\\\":\\\"x\\\"}\",\"readings\":5},\"run\":\"y\","
         "\"readings\":7}",
         "y", 7},
        {"{\"run\":\"r\"}", std::nullopt, 0},
        {"{\"run\":7,\"readings\":3}", std::nullopt, 0},
        {"{\"run\":\"r\",\"readings\":-3}", std::nullopt, 0},
        {"{\"run\":\"r\",\"readings\":", std::nullopt, 0},
        {"online", std::nullopt, 0},
        {"", std::nullopt, 0},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.state);
        const auto progress = readRetainedProgress(each.state);
        // This stops the test on a mismatch, so the expected run is known to be there when it is
        // read below.
        ASSERT_EQ(progress.has_value(), each.run.has_value());
        if (progress) {
            EXPECT_EQ(progress->run, *each.run);
            EXPECT_EQ(progress->readings, each.readings);
        }
    }
}

}  // namespace
}  // namespace dmm::prn
