#include "meter/meter_link.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>

#include "fault/failure.h"
#include "support/failure_of.h"
#include "support/fake_serial_port.h"
#include "support/scripted_waiter.h"

namespace dmm {
namespace {

using testing::failureRaisedBy;

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::FakeSerialPort;
using testing::ScriptedWaiter;

constexpr std::string_view settingsText = "COM1: 1200, N,7,2, RS, CS, DS, CD";

// The link on a fake port. Each time a wait finds nothing, the world does the next step of
// `steps_` (10 ms each); with no step left the line stays silent.
class MeterLinkTest : public ::testing::Test {
protected:
    MeterLinkTest() {
        waiter_.setAdvance([this](std::optional<Duration>) -> std::optional<Duration> {
            if (steps_.empty()) {
                return std::nullopt;
            }
            const auto step = std::move(steps_.front());
            steps_.pop_front();
            step();
            ++stepsTaken_;
            return 10ms;
        });
    }

    void then(std::function<void()> step) { steps_.push_back(std::move(step)); }
    void thenArrive(std::string bytes) {
        then([this, bytes = std::move(bytes)] { port_.arrive(bytes); });
    }

    FakeSerialPort port_;
    ScriptedWaiter waiter_;
    MeterLink link_{port_, waiter_};
    std::deque<std::function<void()>> steps_;
    int stepsTaken_ = 0;
};

TEST_F(MeterLinkTest, OpensWithTheSettingsOfTheText) {
    link_.open("COM2: 1200, N, 7, 2, RS, CS, DS, CD");
    EXPECT_TRUE(link_.isOpen());
    ASSERT_TRUE(port_.lastSettings.has_value());
    EXPECT_EQ(port_.lastSettings->port, 2);
    EXPECT_EQ(port_.lastSettings->dataBits, 7);
    EXPECT_TRUE(port_.lastSettings->rtsHeldOff);
}

TEST_F(MeterLinkTest, RequestIsTheTextAndOneCarriageReturn) {
    link_.open(settingsText);
    link_.sendLine("D");
    link_.sendLine("D");
    EXPECT_EQ(port_.sent, "D\rD\r");
}

TEST_F(MeterLinkTest, RepliesComeBackUnchanged) {
    const std::string replies[] = {
        "DC  +1.2345 V\r"s,     "CR\rLF\nTAB\tEND\r"s,          "\x1a\x1a ctrl-Z \x1a\x1a\x1a\r"s,
        "\0NUL\0\0inside\0\0"s, "\xff\x80\x7f\xfe top bits\r"s,
    };
    link_.open(settingsText);
    for (const auto& reply : replies) {
        SCOPED_TRACE(::testing::PrintToString(reply));
        ASSERT_EQ(reply.size(), 14U);
        link_.sendLine("D");
        thenArrive(reply);
        EXPECT_EQ(link_.readExactly(14), reply);
    }
}

TEST_F(MeterLinkTest, AReplyArrivingInPiecesIsCollectedAcrossWaits) {
    link_.open(settingsText);
    link_.sendLine("D");
    thenArrive("DC  ");
    thenArrive("+1.23");
    thenArrive("45 V\r");
    EXPECT_EQ(link_.readExactly(14), "DC  +1.2345 V\r");
    EXPECT_EQ(stepsTaken_, 3);
}

TEST_F(MeterLinkTest, AFifteenCharacterMeterShiftsEachReplyByOneMore) {
    const std::string meterReply = "ABCDEFGHIJKLMN\r";  // 15 characters per request
    std::string line;
    link_.open(settingsText);
    for (int reading = 0; reading < 5; ++reading) {
        SCOPED_TRACE(reading);
        link_.sendLine("D");
        thenArrive(meterReply);
        line += meterReply;
        const auto expected = line.substr(static_cast<std::size_t>(reading) * 14, 14);
        EXPECT_EQ(link_.readExactly(14), expected);
    }
    EXPECT_EQ(link_.waitingCharacters(), 5U);
}

TEST_F(MeterLinkTest, UnaskedCharactersFormTheStartOfTheFirstReply) {
    link_.open(settingsText);
    port_.arrive("??");
    waiter_.collectReady();
    link_.sendLine("D");
    thenArrive("DC  +1.2345 V\r");
    EXPECT_EQ(link_.readExactly(14), "??DC  +1.2345 ");
    EXPECT_EQ(link_.readExactly(2), "V\r");
}

TEST_F(MeterLinkTest, CharactersOfAnEarlierOpeningNeverShow) {
    link_.open(settingsText);
    port_.arrive("stale from the first opening");
    waiter_.collectReady();
    link_.close();
    port_.arrive("stale before the second opening");
    link_.open(settingsText);
    link_.sendLine("D");
    thenArrive("DC  +1.2345 V\r");
    EXPECT_EQ(link_.readExactly(14), "DC  +1.2345 V\r");
    EXPECT_EQ(link_.waitingCharacters(), 0U);
}

TEST_F(MeterLinkTest, CollectsDuringEveryWaitOfTheProgram) {
    link_.open(settingsText);
    thenArrive("during the settle wait ");
    thenArrive("and a key wait");
    waiter_.pause(3s);
    EXPECT_EQ(link_.waitingCharacters(), 37U);
    link_.close();
    const int receivesAtClose = port_.receives;
    thenArrive("after closing");
    waiter_.pause(1s);
    EXPECT_EQ(port_.receives, receivesAtClose);
}

TEST_F(MeterLinkTest, OverflowFailsTheNextReadBeforeItTakesAnything) {
    struct OverflowCase {
        std::size_t arriving;
        bool overflows;
    };
    for (const auto c : {OverflowCase{511, false}, OverflowCase{512, false},
                         OverflowCase{513, true}, OverflowCase{900, true}}) {
        SCOPED_TRACE(c.arriving);
        link_.open(settingsText);
        std::string line;
        for (std::size_t i = 0; i < c.arriving; ++i) {
            line += static_cast<char>('A' + i % 26);
        }
        port_.arrive(line);
        waiter_.collectReady();
        EXPECT_EQ(link_.waitingCharacters(), std::min<std::size_t>(c.arriving, 512));
        if (c.overflows) {
            const auto failure = failureRaisedBy([&] { link_.readExactly(14); });
            EXPECT_EQ(failure.kind(), FailureKind::communicationBufferOverflow);
            EXPECT_EQ(failure.location(), "MeterLink::readExactly");
            EXPECT_EQ(link_.waitingCharacters(), 512U);
        }
        // The flag is cleared by the failure; the oldest characters are still there.
        EXPECT_EQ(link_.readExactly(14), line.substr(0, 14));
        link_.close();
    }
}

TEST_F(MeterLinkTest, ALineErrorWhileAReadWaitsFailsItAtOnce) {
    struct ErrorCase {
        const char* name;
        std::function<void(FakeSerialPort&)> error;
        std::string left;  // what the next read finds first
    };
    const ErrorCase cases[] = {
        {"framing error", [](FakeSerialPort& p) { p.arriveWithError('X'); }, "\xd8"s},
        {"break", [](FakeSerialPort& p) { p.arriveWithError(0x00); }, "\x80"s},
        {"overrun", [](FakeSerialPort& p) { p.arriveOverrun(); }, ""s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link_.open(settingsText);
        std::string replyText = "the last reply";
        link_.sendLine("D");
        thenArrive("DC  +1");
        then([&] { c.error(port_); });
        thenArrive("never reached");
        const auto failure = failureRaisedBy([&] { replyText = link_.readExactly(14); });
        EXPECT_EQ(failure.kind(), FailureKind::deviceIoError);
        EXPECT_EQ(replyText, "the last reply");
        EXPECT_EQ(steps_.size(), 1U);  // failed at once, without waiting for more
        steps_.clear();
        // Both flags are cleared: a marked character is read with its top bit set.
        port_.arrive("abc");
        EXPECT_EQ(link_.readExactly(c.left.size() + 3), c.left + "abc");
        link_.close();
    }
}

TEST_F(MeterLinkTest, ALineErrorAndAnOverflowTogetherFailWithTheLineErrorOnce) {
    link_.open(settingsText);
    port_.arrive(std::string(512, 'a'));
    port_.arriveWithError('b');
    waiter_.collectReady();
    EXPECT_EQ(failureRaisedBy([&] { link_.readExactly(1); }).kind(), FailureKind::deviceIoError);
    EXPECT_EQ(link_.readExactly(1), "a");
}

TEST_F(MeterLinkTest, ASilentMeterTimesOutAfterTheLimit) {
    link_.open(settingsText);
    link_.sendLine("D");
    EXPECT_EQ(failureRaisedBy([&] { link_.readExactly(14); }).kind(), FailureKind::deviceTimeout);
    EXPECT_EQ(waiter_.timeouts(), 1);

    // A meter that stops half way through a reply times out the same way.
    link_.sendLine("D");
    thenArrive("DC  +1");
    std::string replyText = "unchanged";
    EXPECT_EQ(failureRaisedBy([&] { replyText = link_.readExactly(14); }).kind(),
              FailureKind::deviceTimeout);
    EXPECT_EQ(replyText, "unchanged");
    EXPECT_TRUE(link_.isOpen());
}

TEST_F(MeterLinkTest, AHungUpLineDeliversWhatCameAndThenFailsAtOnce) {
    link_.open(settingsText);
    link_.sendLine("D");
    then([&] {
        port_.arrive("DC  +1.2345 V\r");
        port_.arriveHangUp();
    });
    EXPECT_EQ(link_.readExactly(14), "DC  +1.2345 V\r");
    EXPECT_LT(link_.waitDescriptor(), 0);
    link_.sendLine("D");
    const auto failure = failureRaisedBy([&] { link_.readExactly(14); });
    EXPECT_EQ(failure.kind(), FailureKind::deviceIoError);
    EXPECT_EQ(waiter_.timeouts(), 0);
}

TEST_F(MeterLinkTest, OperationsOnAClosedLinkFailWithBadFileNumber) {
    EXPECT_EQ(failureRaisedBy([&] { link_.sendLine("D"); }).kind(),
              FailureKind::badFileNameOrNumber);
    EXPECT_EQ(failureRaisedBy([&] { link_.readExactly(14); }).kind(),
              FailureKind::badFileNameOrNumber);
    link_.open(settingsText);
    link_.close();
    const auto failure = failureRaisedBy([&] { link_.readExactly(14); });
    EXPECT_EQ(failure.kind(), FailureKind::badFileNameOrNumber);
    EXPECT_EQ(failure.location(), "MeterLink::readExactly");
    EXPECT_EQ(port_.sent, "");
}

TEST_F(MeterLinkTest, OpeningTwiceFailsAndLeavesTheOpenLinkAsItWas) {
    link_.open(settingsText);
    port_.arrive("kept");
    waiter_.collectReady();
    const auto failure = failureRaisedBy([&] { link_.open(settingsText); });
    EXPECT_EQ(failure.kind(), FailureKind::fileAlreadyOpen);
    EXPECT_EQ(failure.location(), "MeterLink::open");
    EXPECT_EQ(port_.opens, 1);
    EXPECT_TRUE(link_.isOpen());
    EXPECT_EQ(link_.readExactly(4), "kept");
}

TEST_F(MeterLinkTest, AFailedOpeningLeavesTheLinkClosedAndItOpensLater) {
    EXPECT_EQ(failureRaisedBy([&] { link_.open("COM3: 1200, N,7,2"); }).kind(),
              FailureKind::badFileName);
    EXPECT_EQ(port_.opens, 0);
    port_.refuseOpen = true;
    EXPECT_EQ(failureRaisedBy([&] { link_.open(settingsText); }).kind(),
              FailureKind::deviceUnavailable);
    EXPECT_FALSE(link_.isOpen());
    EXPECT_LT(link_.waitDescriptor(), 0);
    link_.close();
    EXPECT_EQ(port_.closes, 0);
    port_.refuseOpen = false;
    link_.open(settingsText);
    EXPECT_TRUE(link_.isOpen());
}

TEST_F(MeterLinkTest, CloseSendsWhatIsQueuedAndASecondCloseDoesNothing) {
    link_.open(settingsText);
    link_.sendLine("D");
    link_.close();
    EXPECT_EQ(port_.sentAtClose, "D\r");
    EXPECT_EQ(port_.lastDrainLimit, MeterLink::drainLimit);
    EXPECT_FALSE(link_.isOpen());
    link_.close();
    EXPECT_EQ(port_.closes, 1);
}

TEST_F(MeterLinkTest, AFullTransmitQueueIsWaitedOutAndBounded) {
    link_.open(settingsText);
    port_.acceptLimit = 1;
    then([&] { port_.acceptLimit = 10; });
    link_.sendLine("D");
    EXPECT_EQ(port_.sent, "D\r");

    port_.acceptLimit = 0;
    steps_.clear();
    EXPECT_EQ(failureRaisedBy([&] { link_.sendLine("D"); }).kind(), FailureKind::deviceTimeout);
}

}  // namespace
}  // namespace dmm
