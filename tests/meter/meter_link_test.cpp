/*
 * Drives a MeterLink against a fake serial port and a waiter whose clock moves only as the test
 * decides, so timeouts and arrivals need no real time. When the link has to wait, the waiter calls
 * the fixture's advance function, which puts characters on the port and says how much time passed.
 * The first fixture plays queued steps and suits questions of content, buffering and failures. The
 * second gives each character a due time, so the tests can count wake-ups and measure how soon a
 * read returns or fails.
 */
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
    // The waiter calls this when it would block. An empty result means that nothing more will
    // happen, and a wait with a limit then runs into its timeout.
    MeterLinkTest() {
        waiter_.setAdvance([this](std::optional<Duration>) -> std::optional<Duration> {
            if (steps_.empty()) {
                return std::nullopt;
            }
            // The step leaves the queue before it runs, so it may itself queue further steps.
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
    // Declared after the port and the waiter it refers to, so it is built after them and destroyed
    // before them.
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
    // Each reply is 14 characters long and holds bytes that text handling often alters: line ends,
    // tabs, ctrl-Z, NULs and values above 0x7F. The `s` suffix keeps the NULs.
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
    // Pieces of 4, 5 and 5 characters make up the 14, with one wait for each.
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
        // Reading n starts at character 14 * n of the line, n characters before its own reply:
        // reading 1 is "\r" and then "ABCDEFGHIJKLM".
        const auto expected = line.substr(static_cast<std::size_t>(reading) * 14, 14);
        EXPECT_EQ(link_.readExactly(14), expected);
    }
    // Five replies bring 75 characters and five reads take 70.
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

// Covers both places where old characters can sit: the link's own buffer, filled before the close,
// and the port, filled while the link was closed.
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
    // The two texts have 23 and 14 characters, and both were taken in although no read was
    // running.
    EXPECT_EQ(link_.waitingCharacters(), 37U);
    link_.close();
    const int receivesAtClose = port_.receives;
    thenArrive("after closing");
    waiter_.pause(1s);
    // After the close the waiter no longer collects from the link, so the port is not asked again.
    EXPECT_EQ(port_.receives, receivesAtClose);
}

// The buffer holds 512 characters, so 512 still fit and the 513th is the first to be dropped. What
// is lost is the newest, not the oldest.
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
            // Running through the alphabet makes lost or shifted characters visible in the
            // comparison below.
            line += static_cast<char>('A' + i % 26);
        }
        port_.arrive(line);
        waiter_.collectReady();
        EXPECT_EQ(link_.waitingCharacters(), std::min<std::size_t>(c.arriving, 512));
        if (c.overflows) {
            const auto failure = failureRaisedBy([&] { link_.readExactly(14); });
            EXPECT_EQ(failure.kind(), FailureKind::communicationBufferOverflow);
            EXPECT_EQ(failure.location(), "MeterLink::readExactly");
            // The failed read took nothing, so the buffer is still full.
            EXPECT_EQ(link_.waitingCharacters(), 512U);
        }
        // The flag is cleared by the failure; the oldest characters are still there.
        EXPECT_EQ(link_.readExactly(14), line.substr(0, 14));
        link_.close();
    }
}

// The faulty 'b' is the 513th character and so raises both conditions. The line error wins, and
// the one failure clears both, so the next read succeeds.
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
    // Keeps its value only if readExactly throws before it returns anything, which shows that no
    // partial reply is handed out.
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
    // A negative descriptor tells the waiter not to watch the line. A hung-up descriptor stays
    // ready for good, so watching it would end each wait at once.
    EXPECT_LT(link_.waitDescriptor(), 0);
    link_.sendLine("D");
    const auto failure = failureRaisedBy([&] { link_.readExactly(14); });
    EXPECT_EQ(failure.kind(), FailureKind::deviceIoError);
    // The failure came from the known hang-up, not from waiting out the reply limit.
    EXPECT_EQ(waiter_.timeouts(), 0);
}

// A link that was not opened yet and one that was closed again fail in the same way, and neither
// lets a byte reach the port.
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
    // The second opening is refused before it reaches the port, so the characters already
    // collected survive.
    EXPECT_EQ(port_.opens, 1);
    EXPECT_TRUE(link_.isOpen());
    EXPECT_EQ(link_.readExactly(4), "kept");
}

// The text is parsed before the port is touched: the unreadable one leaves `opens` at 0, while the
// refusal comes from the port itself. After either failure the link counts as closed, so close()
// does not reach the port.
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
    // The port takes "D" only; the carriage return must wait for the step that makes room, and
    // must then go out without a second "D".
    port_.acceptLimit = 1;
    then([&] { port_.acceptLimit = 10; });
    link_.sendLine("D");
    EXPECT_EQ(port_.sent, "D\r");

    // With no room and no step to make any, the wait runs to its full limit.
    port_.acceptLimit = 0;
    steps_.clear();
    const int blocksBefore = waiter_.blocks();
    const Duration start = waiter_.now();
    EXPECT_EQ(failureRaisedBy([&] { link_.sendLine("D"); }).kind(), FailureKind::deviceTimeout);
    EXPECT_EQ(waiter_.now() - start, MeterLink::defaultReplyTimeout);
    // The line is watched for room, not tried again and again.
    EXPECT_EQ(waiter_.blocks() - blocksBefore, 1);
}

// The link on a line that delivers each character at its own time on the waiter's clock,
// with a keyboard beside it. A wait that watches the line wakes when the driver next gets
// something (or at its limit); a wait that does not watch it runs to its limit, and what
// arrived meanwhile waits in the driver for the next receive().
class PacedLineTest : public ::testing::Test {
protected:
    // A keyboard the waiter watches all along.
    class Keyboard final : public WaitSource {
    public:
        int waitDescriptor() const override { return 7; }
        // Runs when the waiter collects from its sources. The exception leaves through whichever
        // wait is in progress, here the one inside readExactly.
        void collect() override {
            ++collects;
            if (endTheProgram) {
                throw ProgramEnd(143, ProgramEnd::Cause::fromOutside);
            }
        }
        int collects = 0;
        bool endTheProgram = false;
    };

    // `at` is a point on the waiter's clock, not a delay, and `arrivals_` is kept sorted by it.
    struct Arrival {
        Duration at;
        std::function<void(FakeSerialPort&)> deliver;
    };

    PacedLineTest() {
        waiter_.setAdvance([this](std::optional<Duration> allowed) { return advance(allowed); });
        waiter_.watch(keyboard_);
        link_.open(settingsText);
    }

    // Decides how long one wait lasts and delivers what falls due in that time. With the clock at
    // 100, a limit of 50 and an arrival at 120, a watched line ends the wait after 20. An
    // unwatched line sleeps the full 50, and the character lies in the port by then.
    std::optional<Duration> advance(std::optional<Duration> allowed) {
        // The link reports a negative descriptor while it sleeps out the time of the characters it
        // still expects.
        const bool lineWatched = link_.waitDescriptor() >= 0;
        if (!lineWatched) {
            // Remembers the count at the start of the sleep, so a test can tell whether the
            // keyboard was still collected afterwards.
            keyCollectsBeforeSleep_ = keyboard_.collects;
        }
        const Duration now = waiter_.now();
        std::optional<Duration> until;
        if (allowed) {
            until = now + *allowed;
        }
        if (lineWatched && !arrivals_.empty() && (!until || arrivals_.front().at < *until)) {
            // An arrival that is already overdue ends the wait at once; without the maximum the
            // clock would run backwards.
            until = std::max(arrivals_.front().at, now);
        }
        // No limit and no arrival that could end the wait.
        if (!until) {
            return std::nullopt;
        }
        while (!arrivals_.empty() && arrivals_.front().at <= *until) {
            // The delivery runs while it is still an element of `arrivals_`, so it must not call
            // at(), which could move the elements under it.
            arrivals_.front().deliver(port_);
            arrivals_.erase(arrivals_.begin());
        }
        return *until - now;
    }

    // The time `characters` take on the meter's line.
    static Duration characters(std::size_t count) {
        // With its start bit a character of 7 data and 2 stop bits takes ten bits, about 8.3 ms at
        // 1200 bit/s, so a reply of 14 takes about 117 ms.
        return lineTime(parseLineSettings(settingsText), count);
    }

    // `text` on the line from `start`, one character every character time; the driver hands
    // them over in bursts of `burst` characters, each when its last one is complete.
    void sendFrom(Duration start, const std::string& text, std::size_t burst = 1) {
        // The last burst may be shorter: 14 characters in bursts of 4 are handed over after 4, 8,
        // 12 and 14 character times.
        for (std::size_t first = 0; first < text.size(); first += burst) {
            const std::size_t last = std::min(first + burst, text.size());
            at(start + characters(last),
               [piece = text.substr(first, last - first)](FakeSerialPort& p) { p.arrive(piece); });
        }
    }
    void at(Duration time, std::function<void(FakeSerialPort&)> deliver) {
        arrivals_.push_back({time, std::move(deliver)});
        // Stable, so arrivals due at the same moment keep the order in which they were added. The
        // overrun case relies on this to put its error before the tenth character.
        std::stable_sort(arrivals_.begin(), arrivals_.end(),
                         [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    }

    const std::string reply_ = "DC  +1.2345 V\r";
    FakeSerialPort port_;
    ScriptedWaiter waiter_;
    Keyboard keyboard_;
    MeterLink link_{port_, waiter_};
    std::vector<Arrival> arrivals_;
    // Stays -1 until a wait has begun with the line unwatched.
    int keyCollectsBeforeSleep_ = -1;
};

// The first wait ends with the first burst; the read then sleeps about as long as the missing
// characters need and finds them all there. With bursts of 4 it wakes at character time 4 and
// sleeps ten more, which makes two wake-ups instead of one per burst.
TEST_F(PacedLineTest, AReplyWakesTheReadOnItsFirstCharacterAndOnceMore) {
    struct Delivery {
        const char* name;
        std::size_t burst;
        int mostWakeUps;
    };
    for (const Delivery d :
         {Delivery{"a UART, character by character", 1, 2},
          Delivery{"an adapter, bursts of 4", 4, 3}, Delivery{"an adapter, bursts of 5", 5, 3},
          Delivery{"the whole reply at once", 14, 1}}) {
        SCOPED_TRACE(d.name);
        const int blocksBefore = waiter_.blocks();
        const Duration start = waiter_.now();
        link_.sendLine("D");
        sendFrom(start, reply_, d.burst);
        EXPECT_EQ(link_.readExactly(14), reply_);
        EXPECT_LE(waiter_.blocks() - blocksBefore, d.mostWakeUps);
        // Back as soon as the last character is there, not a character time later.
        EXPECT_LT(waiter_.now() - (start + characters(14)), characters(1));
        EXPECT_GE(link_.waitDescriptor(), 0);
    }
    // The limits above allow three wake-ups for the bursts, but the sum shows that each took two.
    EXPECT_EQ(waiter_.blocks(), 2 + 2 + 2 + 1);
}

TEST_F(PacedLineTest, TheKeyboardIsWatchedWhileTheLineTimeIsSleptOut) {
    link_.sendLine("D");
    sendFrom(waiter_.now(), reply_);
    EXPECT_EQ(link_.readExactly(14), reply_);
    EXPECT_GT(keyCollectsBeforeSleep_, 0);
    // More collections than at the start of the sleep: the keyboard stayed watched while the line
    // was not.
    EXPECT_GT(keyboard_.collects, keyCollectsBeforeSleep_);

    // A signal during the sleep ends the read, and the line is watched again.
    link_.sendLine("D");
    sendFrom(waiter_.now(), reply_);
    // Due at the third character time, after the first character has woken the read, so it falls
    // into the sleep.
    at(waiter_.now() + characters(3), [this](FakeSerialPort&) { keyboard_.endTheProgram = true; });
    EXPECT_THROW(link_.readExactly(14), ProgramEnd);
    // The descriptor is back although the read was left by an exception.
    EXPECT_GE(link_.waitDescriptor(), 0);
}

// A line error (framing error, break, overrun) is told by the read whose characters it came
// among, within one reply's line time; the characters that read had taken are lost.
TEST_F(PacedLineTest, ALineErrorInAReplyFailsItsReadWithinOneReplysLineTime) {
    struct ErrorCase {
        const char* name;
        std::size_t position;  // of the reply's character that the error comes with or before
        std::function<void(FakeSerialPort&)> error;
        std::string left;  // what the next read finds first
    };
    // A faulty character is kept with its top bit set: 'D' is 0x44 and becomes 0xC4, '1' is 0x31
    // and becomes 0xB1, and 0x00 becomes 0x80. An overrun brings no character, so `left` is empty
    // there.
    const ErrorCase cases[] = {
        {"framing error on the first character", 0,
         [](FakeSerialPort& p) { p.arriveWithError('D'); }, "\xc4"s},
        {"framing error in the middle", 6, [](FakeSerialPort& p) { p.arriveWithError('1'); },
         "\xb1"s},
        {"break on the last character", 13, [](FakeSerialPort& p) { p.arriveWithError(0x00); },
         "\x80"s},
        {"overrun before the tenth character", 9, [](FakeSerialPort& p) { p.arriveOverrun(); },
         ""s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Duration start = waiter_.now();
        link_.sendLine("D");
        sendFrom(start, reply_.substr(0, c.position));
        const bool carried = !c.left.empty();
        at(start + characters(c.position + 1), c.error);
        // A faulty character takes the place of one in the reply, so after an error at position 6
        // the rest starts at position 7. An overrun takes no place, and the rest starts at
        // position 9 itself, due at the same moment as the error.
        const std::string rest = reply_.substr(c.position + (carried ? 1 : 0));
        sendFrom(start + characters(c.position + (carried ? 1 : 0)), rest);
        std::string replyText = "the last reply";
        const auto failure = failureRaisedBy([&] { replyText = link_.readExactly(14); });
        EXPECT_EQ(failure.kind(), FailureKind::deviceIoError);
        EXPECT_EQ(replyText, "the last reply");
        EXPECT_LE(waiter_.now() - (start + characters(c.position + 1)), characters(14));
        // Both flags are cleared, and the characters after the error are still there.
        EXPECT_EQ(link_.readExactly(c.left.size() + rest.size()), c.left + rest);
        // Long enough for a whole further reply, so a character still on its way would show up in
        // the count.
        waiter_.pause(characters(20));
        EXPECT_EQ(link_.waitingCharacters(), 0U);
    }
}

// Collected in one piece with a reply's last character, an error that came after it belongs
// to the next read.
TEST_F(PacedLineTest, ALineErrorAfterAReplysLastCharacterIsToldByTheNextRead) {
    struct ErrorCase {
        const char* name;
        std::function<void(FakeSerialPort&)> error;
        std::string left;
    };
    const ErrorCase cases[] = {
        {"framing error", [](FakeSerialPort& p) { p.arriveWithError('X'); }, "\xd8"s},
        {"overrun", [](FakeSerialPort& p) { p.arriveOverrun(); }, ""s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Duration start = waiter_.now();
        link_.sendLine("D");
        sendFrom(start, reply_.substr(0, 12));
        // The read wakes on the first character, sleeps to about character time 14 and finds only
        // 12. It has to wait again, and at 15 the last two and the error reach it in a single
        // collection.
        at(start + characters(15), [&](FakeSerialPort& p) {
            p.arrive(reply_.substr(12));
            c.error(p);
        });
        EXPECT_EQ(link_.readExactly(14), reply_);
        link_.sendLine("D");
        std::string replyText = "unchanged";
        EXPECT_EQ(failureRaisedBy([&] { replyText = link_.readExactly(14); }).kind(),
                  FailureKind::deviceIoError);
        EXPECT_EQ(replyText, "unchanged");
        // The second read failed before it took anything, so a marked character is still waiting.
        EXPECT_EQ(link_.waitingCharacters(), c.left.size());
        if (!c.left.empty()) {
            EXPECT_EQ(link_.readExactly(1), c.left);
        }
    }
}

// The "D" wakes the read, and the 600 characters come while it sleeps. Collected together they
// exceed the 512 the buffer holds, so this same read fails. Unlike after a line error, the "D"
// from before is not lost and begins the next read.
TEST_F(PacedLineTest, AnOverflowDuringTheSleepFailsTheReadThatCollectsIt) {
    const Duration start = waiter_.now();
    link_.sendLine("D");
    sendFrom(start, "D");
    at(start + characters(5), [](FakeSerialPort& p) { p.arrive(std::string(600, 'o')); });
    const auto failure = failureRaisedBy([&] { link_.readExactly(14); });
    EXPECT_EQ(failure.kind(), FailureKind::communicationBufferOverflow);
    EXPECT_LE(waiter_.now() - (start + characters(5)), characters(14));
    EXPECT_EQ(link_.readExactly(14), "D" + std::string(13, 'o'));
}

}  // namespace
}  // namespace dmm
