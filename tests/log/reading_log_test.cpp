#include "log/reading_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fault/failure.h"
#include "support/blank_text.h"
#include "support/failure_of.h"
#include "support/fake_file_system.h"
#include "support/log_bytes.h"
#include "support/scripted_waiter.h"

namespace dmm {
namespace {

using testing::failureOf;

using testing::FakeFileSystem;
using testing::ScriptedWaiter;
using namespace std::chrono_literals;

constexpr const char* drive = "/a";
constexpr const char* logPath = "/a/DMM.PRN";
constexpr const char* date = "03-01-2000";
constexpr const char* startTime = "09:05:07";
constexpr const char* endTime = "09:06:41";
constexpr const char* userAborted = "USER ABORTED OPERATION";
constexpr const char* maximumReached = "MAXIMUM LOOP VALUE REACHED";
constexpr std::uint16_t untouchedWord = 0x0105;  // deviceErrorWord before each test

using testing::spaces;

// For logs whose files always take every byte: nothing ever waits on it.
ScriptedWaiter& idleWaiter() {
    static ScriptedWaiter waiter;
    return waiter;
}

// Thirteen X and the CR the meter ends its reply with.
const std::string xReply = std::string(13, 'X') + "\r";

// A record: the count as a number item, `gap` spaces, the reply, `trailing` spaces.
std::string record(int count, std::size_t gap, std::string_view reply, std::size_t trailing) {
    std::string bytes = " " + std::to_string(count) + " ";
    bytes.append(gap, ' ').append(reply).append(trailing, ' ');
    return bytes;
}

std::string openingLine() {
    return testing::LogBytes().opening(date, startTime).bytes();
}

// The stop mark, the reason and the closing line.
std::string closingPart(std::string_view reason) {
    return testing::LogBytes().stopMark().reason(reason).closing(date, endTime).bytes();
}

class ReadingLogTest : public ::testing::Test {
protected:
    ReadingLogTest() {
        fileSystem_.directories.insert(drive);
        recordDeviceError(untouchedWord);
    }

    void startRun() {
        log_.open();
        log_.writeOpeningLine(date, startTime);
    }

    // One reading every `spacing`: at the line rate (7.5 readings a second) unless told.
    void appendReadings(int first, int last, std::string_view reply,
                        Duration spacing = readingAtTheLineRate) {
        for (int count = first; count <= last; ++count) {
            waiter_.advanceClock(spacing);
            log_.appendRecord(static_cast<float>(count), reply);
        }
    }

    static constexpr Duration readingAtTheLineRate = 133ms;

    void finishRun(std::string_view reason) {
        log_.writeStopMark();
        log_.writeReason(reason);
        log_.writeClosingLine(date, endTime);
        log_.close();
    }

    const std::string& fileBytes() { return fileSystem_.bytesOf(logPath); }

    FakeFileSystem fileSystem_;
    ScriptedWaiter waiter_;
    ReadingLog log_{fileSystem_, waiter_, drive};
    WaitHold syncs_ = waiter_.runWhileHeld(log_.syncTimer());  // as the program runs it
};

TEST_F(ReadingLogTest, ThreeReadingsStoppedByTheUserGiveTheSampleByteForByte) {
    startRun();
    appendReadings(1, 3, xReply);
    finishRun(userAborted);

    std::string expected;
    expected += spaces(14) + date + spaces(4) + startTime + spaces(6);    // 0..41
    expected += "\r" + spaces(14);                                        // 42..56
    expected += " 1 " + spaces(11) + xReply + spaces(14);                 // 57..98
    expected += " 2 " + spaces(11) + xReply + spaces(14);                 // 99..140
    expected += " 3 " + spaces(11) + xReply + spaces(14);                 // 141..182
    expected += "\r" + spaces(14);                                        // 183..197
    expected += std::string(userAborted) + spaces(6);                     // 198..225
    expected += "\r" + spaces(14) + date + spaces(4) + endTime + "\r\n";  // 226..264
    ASSERT_EQ(expected.size(), 265U);
    EXPECT_EQ(fileBytes(), expected);
    EXPECT_FALSE(log_.isOpen());
}

TEST_F(ReadingLogTest, RunStoppedBeforeItsFirstReadingLeaves139Bytes) {
    startRun();
    finishRun(userAborted);
    EXPECT_EQ(fileBytes(), openingLine() + closingPart(userAborted));
    EXPECT_EQ(fileBytes().size(), 139U);
}

TEST_F(ReadingLogTest, EightThousandReadingsGoOutAsWholeBlocksAndOneFinalWrite) {
    startRun();
    appendReadings(1, 8000, xReply);
    finishRun(maximumReached);

    const std::size_t total = 139 + 42 * 8000;
    ASSERT_EQ(fileBytes().size(), total);
    const std::string lastRecord = fileBytes().substr(57 + 42 * 7999, 42);
    EXPECT_EQ(lastRecord, " 8000 " + spaces(8) + xReply + spaces(14));
    EXPECT_EQ(fileBytes().substr(total - 82), closingPart(maximumReached));
    EXPECT_EQ(fileBytes().substr(0, 57), openingLine());

    std::vector<std::size_t> writeSizes;
    for (const auto& call : fileSystem_.calls) {
        if (call.operation == FileOperation::write) {
            writeSizes.push_back(call.size);
        }
    }
    ASSERT_EQ(writeSizes.size(), total / 512 + 1);
    for (std::size_t block = 0; block + 1 < writeSizes.size(); ++block) {
        ASSERT_EQ(writeSizes[block], 512U) << "block " << block;
    }
    EXPECT_EQ(writeSizes.back(), total % 512);
    EXPECT_EQ(fileSystem_.count(FileOperation::sync), static_cast<int>(writeSizes.size()));
    EXPECT_EQ(fileSystem_.count(FileOperation::cut), 1);
}

TEST_F(ReadingLogTest, CountsOfOneToFourDigitsSpanPositions14To27BeforeACrEndedReply) {
    startRun();
    const int counts[] = {1, 9, 10, 99, 100, 999, 1000, 8000};
    std::string expected = openingLine();
    for (const int count : counts) {
        log_.appendRecord(static_cast<float>(count), xReply);
        expected += record(count, 12 - std::to_string(count).size(), xReply, 14);
    }
    finishRun(userAborted);
    EXPECT_EQ(fileBytes(), expected + closingPart(userAborted));
}

// Without a CR in the reply the records run on in one line; the sixth ends at position 266,
// which the 8-bit print position holds as 10, so the seventh gets one space after its count.
TEST_F(ReadingLogTest, RepliesWithoutACrRunOnUntilThePrintPositionWraps) {
    const std::string reply(14, 'A');
    startRun();
    appendReadings(1, 7, reply);
    std::string expected = openingLine();
    for (int count = 1; count <= 6; ++count) {
        expected += record(count, 11, reply, 14);
    }
    const std::string seventh = " 7 " + spaces(1) + reply + spaces(14);
    ASSERT_EQ(seventh.size(), 32U);
    expected += seventh;
    log_.close();
    EXPECT_EQ(fileBytes(), expected);
}

TEST(ReadingLogReplyTest, ACrFollowedByFewPrintableBytesStillLeavesTheNextCountAtPosition14) {
    struct Case {
        const char* name;
        std::string reply;
        std::size_t spacesAfter;  // up to the zone after the bytes printed since the CR
    };
    const std::string controls = "\n\t\x01\x02\x1b\x7f";
    const Case cases[] = {
        {"CR then controls only", "\r" + std::string(13, '\x01'), 14},
        {"CR, LF, controls, two printable", std::string(8, '7') + "\r\n\x01\x02" + "ab", 12},
        {"CR then one printable among controls", "1234\r\n\t\x03\x04\x05\x06\x07q\x08", 13},
        {"CR then high bytes", std::string(9, '0') + "\r" + std::string(4, '\xb5'), 10},
        {"two CRs", "12\r3456789\r" + std::string(3, 'z'), 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.reply.size(), 14U);
        FakeFileSystem fileSystem;
        fileSystem.directories.insert(drive);
        {
            ReadingLog runLog(fileSystem, idleWaiter(), drive);
            runLog.open();
            runLog.writeOpeningLine(date, startTime);
            runLog.appendRecord(1.0F, c.reply);
            runLog.appendRecord(2.0F, xReply);
            runLog.close();
        }
        const std::string expected = openingLine() + " 1 " + spaces(11) + c.reply +
                                     spaces(c.spacesAfter) + " 2 " + spaces(11) + xReply +
                                     spaces(14);
        EXPECT_EQ(fileSystem.bytesOf(logPath), expected);
    }
}

TEST_F(ReadingLogTest, ASecondRunOverALongerOldLogLeavesOnlyItsOwnBytes) {
    for (const int readings : {1, 3, 20, 200}) {
        SCOPED_TRACE(readings);
        fileSystem_.files[logPath].bytes = std::string(5000, 'Z');
        startRun();
        EXPECT_EQ(fileBytes(), std::string(5000, 'Z')) << "the opening changed the old log";
        appendReadings(1, readings, xReply);
        finishRun(userAborted);
        EXPECT_EQ(fileBytes().size(), 139 + 42 * static_cast<std::size_t>(readings));
        EXPECT_EQ(fileBytes().find('Z'), std::string::npos);
        EXPECT_EQ(fileBytes().substr(0, 57), openingLine());
    }
}

TEST_F(ReadingLogTest, NothingReachesTheDiskBeforeTheFirstBlockFills) {
    const std::string oldLog(700, 'Z');
    fileSystem_.files[logPath].bytes = oldLog;
    startRun();
    appendReadings(1, 8, xReply);
    log_.writeStopMark();
    log_.writeReason(userAborted);
    EXPECT_EQ(fileSystem_.count(FileOperation::write), 0);
    EXPECT_EQ(fileSystem_.count(FileOperation::cut), 0);
    EXPECT_EQ(fileBytes(), oldLog);
    EXPECT_TRUE(log_.discardPending());

    log_.writeClosingLine(date, endTime);
    log_.close();
    EXPECT_EQ(fileSystem_.count(FileOperation::write), 1);
    EXPECT_EQ(fileBytes().size(), 139U + 42 * 8);
}

// A start that logged no reading (ended during the settle wait, by a meter that dropped after
// its check, by a signal after the opening line, or stopped before its first reading) leaves
// an earlier log byte for byte, at the flush and at the closing; its first record makes the
// new log the one that replaces it. Without an earlier log the opening line is written.
TEST(ReadingLogEarlierLogTest, OnlyAStartThatLoggedAReadingReplacesTheEarlierLog) {
    struct Case {
        const char* name;
        std::string earlier;  // empty: no earlier log, or an empty file
        bool openingLine;
        bool stopped;  // the end of the run is written and flushed, as at the shutdown prompt
        int readings;
        std::string expected;
    };
    const std::string oldLog(1600, 'Z');
    const std::string ended = closingPart(userAborted);
    const std::string oneRecord = record(1, 11, xReply, 14);
    const Case cases[] = {
        {"ended in the settle wait", oldLog, false, false, 0, oldLog},
        {"ended after the opening line", oldLog, true, false, 0, oldLog},
        {"stopped before its first reading", oldLog, true, true, 0, oldLog},
        {"one reading", oldLog, true, false, 1, openingLine() + oneRecord},
        {"one reading, stopped", oldLog, true, true, 1, openingLine() + oneRecord + ended},
        {"no earlier log, ended after the opening line", "", true, false, 0, openingLine()},
        {"no earlier log, stopped before its first reading", "", true, true, 0,
         openingLine() + ended},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFileSystem fileSystem;
        fileSystem.directories.insert(drive);
        if (!c.earlier.empty()) {
            fileSystem.files[logPath].bytes = c.earlier;
        }
        ReadingLog log(fileSystem, idleWaiter(), drive);
        log.open();
        if (c.openingLine) {
            log.writeOpeningLine(date, startTime);
        }
        for (int count = 1; count <= c.readings; ++count) {
            log.appendRecord(static_cast<float>(count), xReply);
        }
        if (c.stopped) {
            log.writeStopMark();
            log.writeReason(userAborted);
            log.writeClosingLine(date, endTime);
            log.flush();
        }
        log.close();
        EXPECT_EQ(fileSystem.bytesOf(logPath), c.expected);
        EXPECT_FALSE(log.isOpen());
        EXPECT_EQ(fileSystem.openHandles(), 0U);
        if (c.readings == 0 && !c.earlier.empty()) {
            EXPECT_EQ(fileSystem.count(FileOperation::cut), 0);
            EXPECT_EQ(fileSystem.count(FileOperation::write), 0);
        }
    }
}

// Before the program waits for a person, the log writes and syncs what it holds; the closing
// then has nothing left to write, and the file is the same as without the flush.
TEST_F(ReadingLogTest, AFlushPutsWhatIsHeldOnTheDiskAndLeavesTheClosingNothing) {
    fileSystem_.files[logPath].bytes = std::string(5000, 'Z');
    startRun();
    appendReadings(1, 3, xReply);
    log_.writeStopMark();
    log_.writeReason(userAborted);
    log_.writeClosingLine(date, endTime);
    log_.flush();

    std::string expected = openingLine();
    for (int count = 1; count <= 3; ++count) {
        expected += record(count, 11, xReply, 14);
    }
    expected += closingPart(userAborted);
    EXPECT_EQ(fileBytes(), expected);
    EXPECT_EQ(log_.bufferedBytes(), 0U);
    EXPECT_FALSE(log_.discardPending());
    ASSERT_GE(fileSystem_.calls.size(), 3U);
    const auto last = fileSystem_.calls.end();
    EXPECT_EQ((last - 3)->operation, FileOperation::cut);
    EXPECT_EQ((last - 2)->operation, FileOperation::write);
    EXPECT_EQ((last - 1)->operation, FileOperation::sync);

    const std::size_t callsBeforeClosing = fileSystem_.calls.size();
    log_.close();
    ASSERT_EQ(fileSystem_.calls.size(), callsBeforeClosing + 2);
    EXPECT_EQ(fileSystem_.calls.rbegin()[1].operation, FileOperation::checkName);
    EXPECT_EQ(fileSystem_.calls.back().operation, FileOperation::close);
    EXPECT_EQ(fileBytes(), expected);
}

TEST_F(ReadingLogTest, TheFirstBlockGoesOutWhileTheEleventhRecordIsStored) {
    startRun();
    appendReadings(1, 10, xReply);
    EXPECT_EQ(fileSystem_.count(FileOperation::write), 0);
    EXPECT_EQ(log_.bufferedBytes(), 57U + 420);
    log_.appendRecord(11.0F, xReply);
    ASSERT_EQ(fileSystem_.count(FileOperation::write), 1);
    EXPECT_EQ(fileBytes().size(), 512U);
    EXPECT_EQ(log_.bufferedBytes(), 57U + 462 - 512);
    EXPECT_FALSE(log_.discardPending());

    // Whether the file still has a name, then the cut, then the block, then its sync.
    std::vector<FileOperation> afterLock;
    bool locked = false;
    for (const auto& call : fileSystem_.calls) {
        if (locked) {
            afterLock.push_back(call.operation);
        }
        locked = locked || call.operation == FileOperation::lock;
    }
    const std::vector<FileOperation> expected{FileOperation::checkName, FileOperation::cut,
                                              FileOperation::write, FileOperation::sync};
    EXPECT_EQ(afterLock, expected);
}

// Eleven readings at the line rate fill the first block, whose sync runs at once; the next
// thirteen come 1 ms apart and fill the second block within the sync spacing. That block
// stays in memory until its sync is due; then write and sync go out back to back, so the
// file never grows past what is synced.
TEST_F(ReadingLogTest, ABlockWithinTheSyncSpacingWaitsInMemoryAndGoesOutWithItsSync) {
    startRun();
    appendReadings(1, 11, xReply);
    ASSERT_EQ(fileSystem_.count(FileOperation::sync), 1);
    const Duration syncedAt = waiter_.now();
    appendReadings(12, 24, xReply, 1ms);
    EXPECT_EQ(fileSystem_.count(FileOperation::write), 1);
    EXPECT_EQ(fileSystem_.count(FileOperation::sync), 1);
    EXPECT_EQ(log_.heldBytes(), ReadingLog::blockSize);
    EXPECT_EQ(fileBytes().size(), ReadingLog::blockSize);

    waiter_.pause(syncedAt + ReadingLog::syncSpacing - 1ms - waiter_.now());  // any wait
    EXPECT_EQ(fileSystem_.count(FileOperation::write), 1);
    waiter_.pause(2ms);
    EXPECT_EQ(fileSystem_.count(FileOperation::write), 2);
    EXPECT_EQ(fileSystem_.count(FileOperation::sync), 2);
    EXPECT_EQ(log_.heldBytes(), 0U);
    EXPECT_EQ(fileBytes().size(), 2 * ReadingLog::blockSize);
    ASSERT_GE(fileSystem_.calls.size(), 2U);
    EXPECT_EQ(fileSystem_.calls.rbegin()[1].operation, FileOperation::write);
    EXPECT_EQ(fileSystem_.calls.back().operation, FileOperation::sync);
    EXPECT_LT(log_.bufferedBytes(), ReadingLog::blockSize);  // the part block stays
}

// Blocks held within the sync spacing and the part block go out in one write and one sync at
// a flush before a person's wait and at the closing: the flush's sync is its last call, the
// closing's comes before the file's close.
struct HeldBlocksCase {
    const char* name;
    bool closing;                    // else a flush
    std::size_t syncFromTheEnd;      // 1: the last call
    std::size_t bytesAfterReadings;  // the opening line, and at the closing the run's end too

    friend void PrintTo(const HeldBlocksCase& c, std::ostream* os) { *os << c.name; }
};

class ReadingLogHeldBlocksTest : public ReadingLogTest,
                                 public ::testing::WithParamInterface<HeldBlocksCase> {};

TEST_P(ReadingLogHeldBlocksTest, GoOutInOneWriteAndOneSyncAtOnce) {
    const HeldBlocksCase& c = GetParam();
    startRun();
    appendReadings(1, 11, xReply);
    appendReadings(12, 50, xReply, 1ms);
    ASSERT_EQ(log_.heldBytes(), 3 * ReadingLog::blockSize);
    if (c.closing) {
        finishRun(userAborted);
    } else {
        log_.flush();
    }
    const std::size_t expectedSize = c.bytesAfterReadings + std::size_t{42} * 50;
    EXPECT_EQ(fileSystem_.count(FileOperation::write), 2);
    EXPECT_EQ(fileSystem_.count(FileOperation::sync), 2);
    const auto& calls = fileSystem_.calls;
    ASSERT_GE(calls.size(), c.syncFromTheEnd + 1);
    EXPECT_EQ(calls[calls.size() - c.syncFromTheEnd].operation, FileOperation::sync);
    EXPECT_EQ(calls[calls.size() - c.syncFromTheEnd - 1].operation, FileOperation::write);
    EXPECT_EQ(calls[calls.size() - c.syncFromTheEnd - 1].size,
              expectedSize - ReadingLog::blockSize);
    EXPECT_EQ(log_.heldBytes(), 0U);
    EXPECT_EQ(fileBytes().size(), expectedSize);
    waiter_.pause(1s);
    EXPECT_EQ(fileSystem_.count(FileOperation::sync), 2);
}

INSTANTIATE_TEST_SUITE_P(FlushAndClosing, ReadingLogHeldBlocksTest,
                         ::testing::Values(HeldBlocksCase{"Flush", false, 1, 57},
                                           HeldBlocksCase{"Closing", true, 2, 139}),
                         [](const ::testing::TestParamInfo<HeldBlocksCase>& param) {
                             return param.param.name;
                         });

TEST_F(ReadingLogTest, AFastMeterGetsAtMostFourSyncsASecondEachRightAfterItsWrite) {
    startRun();
    appendReadings(1, 8000, xReply, 1ms);  // 1000 readings a second for 8 s
    EXPECT_LE(fileSystem_.count(FileOperation::sync), 8 * 4 + 1);
    EXPECT_GE(fileSystem_.count(FileOperation::sync), 8 * 4 - 1);
    for (std::size_t call = 0; call < fileSystem_.calls.size(); ++call) {
        if (fileSystem_.calls[call].operation == FileOperation::write) {
            ASSERT_LT(call + 1, fileSystem_.calls.size());
            EXPECT_EQ(fileSystem_.calls[call + 1].operation, FileOperation::sync) << call;
            EXPECT_EQ(fileSystem_.calls[call].size % ReadingLog::blockSize, 0U) << call;
        }
    }
    // 250 ms of readings at most wait in memory: 250 records and a block more.
    EXPECT_LE(log_.heldBytes(), std::size_t{42} * 250 + ReadingLog::blockSize);
    finishRun(maximumReached);
    EXPECT_EQ(fileBytes().size(), 139 + 42 * 8000U);
}

// Opens `log` and stores `readings` records: the first block fills at the line rate, the
// records after it come 1 ms apart, so that the second block is held for its sync.
void startRunThatHoldsItsSecondBlock(ReadingLog& log, ScriptedWaiter& waiter, int readings) {
    log.open();
    log.writeOpeningLine(date, startTime);
    for (int count = 1; count <= readings; ++count) {
        waiter.advanceClock(count <= 11 ? 133ms : 1ms);
        log.appendRecord(static_cast<float>(count), xReply);
    }
}

// The timer's write or sync of held blocks fails: nothing leaves the wait, and the next
// statement tells the failure once (a full disk closes the log then, as at any block).
TEST(ReadingLogTimerTest, AFailureInTheTimerIsToldByTheNextStatement) {
    struct Case {
        FileOperation operation;
        int error;
        FailureKind kind;
        bool openAfter;
        int calls;  // of the operation: one more for a sync, the one after the cut back
    };
    const Case cases[] = {
        {FileOperation::sync, EIO, FailureKind::deviceFault, true, 3},
        {FileOperation::write, EIO, FailureKind::deviceFault, true, 2},
        {FileOperation::write, ENOSPC, FailureKind::diskFull, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(failureMessage(c.kind));
        FakeFileSystem fileSystem;
        fileSystem.directories.insert(drive);
        ScriptedWaiter waiter;
        ReadingLog log(fileSystem, waiter, drive);
        const WaitHold syncs = waiter.runWhileHeld(log.syncTimer());
        startRunThatHoldsItsSecondBlock(log, waiter, 24);
        ASSERT_GT(log.heldBytes(), 0U);
        fileSystem.failNext(c.operation, c.error);
        EXPECT_NO_THROW(waiter.pause(1s));  // whatever error screen is armed during the wait
        EXPECT_EQ(fileSystem.count(c.operation), c.calls);
        EXPECT_EQ(log.heldBytes(), 0U);
        // Only the first block, which was synced, is in the file.
        EXPECT_EQ(fileSystem.powerCutViews(logPath),
                  std::vector<std::string>(2, fileSystem.bytesOf(logPath)));
        EXPECT_EQ(fileSystem.bytesOf(logPath).size(), ReadingLog::blockSize);
        const auto failure = failureOf([&] { log.appendRecord(25.0F, xReply); });
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind(), c.kind);
        EXPECT_EQ(failure->location(), "ReadingLog::appendRecord");
        EXPECT_EQ(log.isOpen(), c.openAfter);
        if (c.openAfter) {
            EXPECT_NO_THROW(log.appendRecord(26.0F, xReply));  // told once
        }
    }
    recordDeviceError(0);
}

// A failed cut keeps the block (held now) and the pending discard; what writes next, the next
// block or the closing, cuts first.
TEST(ReadingLogCutTest, AFailedCutIsDoneAgainByTheNextBlockOrTheClosing) {
    for (const bool byClosing : {false, true}) {
        SCOPED_TRACE(byClosing ? "closing" : "next block");
        FakeFileSystem fileSystem;
        fileSystem.directories.insert(drive);
        fileSystem.files[logPath].bytes = std::string(2000, 'Z');
        ReadingLog runLog(fileSystem, idleWaiter(), drive);
        runLog.open();
        runLog.writeOpeningLine(date, startTime);
        for (int count = 1; count <= 10; ++count) {
            runLog.appendRecord(static_cast<float>(count), xReply);
        }
        fileSystem.failNext(FileOperation::cut, EIO);
        const auto failure = failureOf([&] { runLog.appendRecord(11.0F, xReply); });
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind(), FailureKind::deviceIoError);
        EXPECT_EQ(deviceErrorWord(), 12);
        EXPECT_TRUE(runLog.isOpen());
        EXPECT_EQ(runLog.heldBytes(), 512U);
        EXPECT_TRUE(runLog.discardPending());
        EXPECT_EQ(fileSystem.bytesOf(logPath), std::string(2000, 'Z'));
        EXPECT_EQ(fileSystem.count(FileOperation::write), 0);

        if (byClosing) {
            runLog.close();
        } else {
            for (int count = 12; count <= 24; ++count) {  // the 24th fills the next block
                runLog.appendRecord(static_cast<float>(count), xReply);
            }
            EXPECT_EQ(fileSystem.bytesOf(logPath).size(), 2 * ReadingLog::blockSize);
        }
        EXPECT_EQ(fileSystem.count(FileOperation::cut), 2);
        std::string firstBlock = openingLine();
        for (int count = 1; count <= 11; ++count) {
            firstBlock += record(count, count < 10 ? 11 : 10, xReply, 14);
        }
        firstBlock.resize(512);
        EXPECT_EQ(fileSystem.bytesOf(logPath).substr(0, 512), firstBlock);
        EXPECT_EQ(fileSystem.bytesOf(logPath).find('Z'), std::string::npos);
        recordDeviceError(untouchedWord);
    }
}

TEST_F(ReadingLogTest, OpeningWhileOpenRaises55AndChangesNothing) {
    fileSystem_.files[logPath].bytes = "old";
    startRun();
    const auto callsBefore = fileSystem_.calls.size();
    const auto failure = failureOf([&] { log_.open(); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), FailureKind::fileAlreadyOpen);
    EXPECT_EQ(failure->location(), "ReadingLog::open");
    EXPECT_EQ(deviceErrorWord(), untouchedWord);
    EXPECT_EQ(fileSystem_.calls.size(), callsBefore);
    EXPECT_TRUE(log_.isOpen());
    EXPECT_EQ(log_.bufferedBytes(), 57U);
    EXPECT_EQ(fileBytes(), "old");

    log_.appendRecord(1.0F, xReply);  // the print position went on at 14, as before
    finishRun(userAborted);
    EXPECT_EQ(fileBytes(), openingLine() + record(1, 11, xReply, 14) + closingPart(userAborted));
}

TEST_F(ReadingLogTest, AFullDiskClosesTheLogAndKeepsTheEarlierBlocks) {
    fileSystem_.capacity = 512 * 2 + 100;  // the third block is written short
    startRun();
    std::optional<Failure> failure;
    int count = 0;
    while (!failure && count < 100) {
        ++count;
        waiter_.advanceClock(readingAtTheLineRate);
        failure = failureOf([&] { log_.appendRecord(static_cast<float>(count), xReply); });
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), FailureKind::diskFull);
    EXPECT_EQ(failure->location(), "ReadingLog::appendRecord");
    EXPECT_EQ(deviceErrorWord(), untouchedWord);
    EXPECT_FALSE(log_.isOpen());
    EXPECT_EQ(fileSystem_.openHandles(), 0U);
    EXPECT_EQ(fileSystem_.count(FileOperation::write), 3);
    EXPECT_EQ(fileBytes().size(), 512U * 2 + 100);
    EXPECT_EQ(fileBytes().substr(0, 57), openingLine());

    log_.close();  // nothing more to do on a closed log_
    EXPECT_EQ(fileSystem_.count(FileOperation::write), 3);
}

TEST_F(ReadingLogTest, AFullDiskAtTheClosingClosesTheLog) {
    fileSystem_.capacity = 100;
    startRun();
    log_.writeStopMark();
    log_.writeReason(userAborted);
    log_.writeClosingLine(date, endTime);
    const auto failure = failureOf([&] { log_.close(); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), FailureKind::diskFull);
    EXPECT_EQ(failure->location(), "ReadingLog::close");
    EXPECT_FALSE(log_.isOpen());
    EXPECT_EQ(fileSystem_.openHandles(), 0U);
    EXPECT_EQ(fileBytes(), (openingLine() + closingPart(userAborted)).substr(0, 100));
}

// Whatever fails at the closing, the log is closed before the failure goes out.
TEST(ReadingLogClosingTest, AnyFailureAtTheClosingLeavesTheLogClosed) {
    struct Case {
        FileOperation operation;
        int error;
        FailureKind kind;
    };
    const Case cases[] = {
        {FileOperation::cut, EROFS, FailureKind::permissionDenied},
        {FileOperation::write, EIO, FailureKind::deviceFault},
        {FileOperation::write, ENOSPC, FailureKind::diskFull},
        {FileOperation::sync, EIO, FailureKind::deviceFault},
        {FileOperation::close, EIO, FailureKind::deviceFault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(failureMessage(c.kind));
        FakeFileSystem fileSystem;
        fileSystem.directories.insert(drive);
        ReadingLog log(fileSystem, idleWaiter(), drive);
        log.open();
        log.writeOpeningLine(date, startTime);
        fileSystem.failNext(c.operation, c.error);
        const auto failure = failureOf([&] { log.close(); });
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind(), c.kind);
        EXPECT_EQ(failure->location(), "ReadingLog::close");
        EXPECT_FALSE(log.isOpen());
        EXPECT_EQ(fileSystem.openHandles(), 0U);
        EXPECT_FALSE(failureOf([&] { log.close(); }).has_value());
        log.open();  // a new opening starts afresh
        EXPECT_EQ(log.bufferedBytes(), 0U);
        EXPECT_TRUE(log.discardPending());
        log.close();
    }
    recordDeviceError(0);
}

// A failed block is lost, and whatever is stored after it would follow it with a gap: the log
// takes its statements but writes nothing more in this opening.
TEST_F(ReadingLogTest, AFailedBlockIsLostAndNothingStoredAfterItReachesTheFile) {
    startRun();
    appendReadings(1, 10, xReply);
    fileSystem_.failNext(FileOperation::write, EIO);
    const auto failure = failureOf([&] { log_.appendRecord(11.0F, xReply); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), FailureKind::deviceFault);
    EXPECT_TRUE(failure->isCriticalDeviceError());
    EXPECT_EQ(deviceErrorWord(), 10);
    EXPECT_TRUE(log_.isOpen());
    EXPECT_EQ(log_.bufferedBytes(), 0U);

    log_.appendRecord(12.0F, xReply);
    log_.flush();
    log_.close();
    EXPECT_EQ(fileSystem_.count(FileOperation::write), 1);
    EXPECT_EQ(fileBytes(), "");  // cut for the block that was lost
}

// One failing call of each operation, as the log meets it (what each errno means is
// file_errors_test's): the failure it raises, at which statement, what it leaves in
// deviceErrorWord (nullopt: unchanged) and whether the log is open afterwards.
TEST(ReadingLogErrnoTest, EachOperationsFailureReachesTheStatementThatMetIt) {
    using K = FailureKind;
    using Op = FileOperation;
    struct Case {
        FileOperation operation;
        int error;
        std::optional<FailureKind> kind;  // nullopt: not a failure
        std::optional<std::uint16_t> word;
        bool openAfter;
    };
    const Case cases[] = {
        {Op::findDrive, ENOENT, K::deviceUnavailable, {}, false},
        {Op::open, ENXIO, K::diskNotReady, 2, false},
        {Op::create, ENOSPC, K::tooManyFiles, {}, false},
        {Op::lock, ENOLCK, {}, {}, true},  // no locks on this file system: logged unlocked
        {Op::checkName, ENOENT, K::pathNotFound, {}, true},  // the file has lost its name
        {Op::cut, EIO, K::deviceIoError, 12, true},
        {Op::write, ENOSPC, K::diskFull, {}, false},  // a full disk closes the log
        {Op::sync, EIO, K::deviceFault, 10, true},
        {Op::close, EROFS, K::permissionDenied, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "operation " << static_cast<int>(c.operation) << ", errno " << c.error);
        FakeFileSystem fileSystem;
        fileSystem.directories.insert(drive);
        if (c.operation != Op::create) {
            fileSystem.files[logPath].bytes = "old";
        }
        recordDeviceError(untouchedWord);
        ReadingLog log(fileSystem, idleWaiter(), drive);
        fileSystem.failNext(c.operation, c.error);

        const char* expectedLocation = "ReadingLog::open";
        std::optional<Failure> failure;
        try {
            log.open();
            log.writeOpeningLine(date, startTime);
            if (c.operation == Op::close) {
                expectedLocation = "ReadingLog::close";
                log.close();
            } else {
                expectedLocation = "ReadingLog::appendRecord";
                for (int count = 1; count <= 11; ++count) {  // the eleventh fills a block
                    log.appendRecord(static_cast<float>(count), xReply);
                }
            }
        } catch (const Failure& raised) {
            failure = raised;
        }

        EXPECT_GE(fileSystem.count(c.operation), 1) << "the failure was not met";
        if (c.kind) {
            ASSERT_TRUE(failure.has_value());
            EXPECT_EQ(failure->kind(), *c.kind);
            EXPECT_EQ(failure->location(), expectedLocation);
            EXPECT_EQ(failure->isCriticalDeviceError(), c.word.has_value());
        } else {
            EXPECT_FALSE(failure.has_value()) << failure->what();
        }
        EXPECT_EQ(deviceErrorWord(), c.word.value_or(untouchedWord));
        EXPECT_EQ(log.isOpen(), c.openAfter);
        if (!log.isOpen()) {
            EXPECT_EQ(fileSystem.openHandles(), 0U) << "a failed file stays open";
        }
    }
    recordDeviceError(0);
}

// Drive A's folder removed during the readings (`rm -rf`): the open file has no name any
// more. The next write of a block, the flush or the closing says so with 76 "Path not found";
// the closing after that gives the file up without a write and without a second failure,
// and the next opening meets no drive A.
TEST(ReadingLogNameTest, ALogWhoseFolderIsRemovedFailsWithPathNotFoundAndIsGivenUp) {
    struct Case {
        const char* name;
        int readingsBefore;  // stored before the folder goes
        std::function<void(ReadingLog&, ScriptedWaiter&)> next;
        const char* location;
    };
    const Case cases[] = {
        {"at the next block", 5,
         [](ReadingLog& log, ScriptedWaiter&) {
             for (int count = 6; count <= 11; ++count) {
                 log.appendRecord(static_cast<float>(count), xReply);
             }
         },
         "ReadingLog::appendRecord"},
        {"at the flush", 14, [](ReadingLog& log, ScriptedWaiter&) { log.flush(); },
         "ReadingLog::flush"},
        {"at the closing", 3, [](ReadingLog& log, ScriptedWaiter&) { log.close(); },
         "ReadingLog::close"},
        {"found by the timer, told by the next statement", 24,
         [](ReadingLog& log, ScriptedWaiter& waiter) {
             EXPECT_NO_THROW(waiter.pause(1s));
             log.appendRecord(25.0F, xReply);
         },
         "ReadingLog::appendRecord"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFileSystem fileSystem;
        fileSystem.directories.insert(drive);
        ScriptedWaiter waiter;
        ReadingLog log(fileSystem, waiter, drive);
        const WaitHold syncs = waiter.runWhileHeld(log.syncTimer());
        startRunThatHoldsItsSecondBlock(log, waiter, c.readingsBefore);
        recordDeviceError(untouchedWord);
        fileSystem.removeDirectory(drive);
        const int writesBefore = fileSystem.count(FileOperation::write);

        const auto failure = failureOf([&] { c.next(log, waiter); });
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind(), FailureKind::pathNotFound);
        EXPECT_EQ(failure->location(), c.location);
        EXPECT_FALSE(failure->isCriticalDeviceError());
        EXPECT_EQ(deviceErrorWord(), untouchedWord);
        EXPECT_EQ(fileSystem.count(FileOperation::write), writesBefore);

        EXPECT_FALSE(failureOf([&] { log.close(); }).has_value());
        EXPECT_EQ(fileSystem.count(FileOperation::write), writesBefore);
        EXPECT_FALSE(log.isOpen());
        EXPECT_EQ(fileSystem.openHandles(), 0U);
        const auto reopened = failureOf([&] { log.open(); });
        ASSERT_TRUE(reopened.has_value());
        EXPECT_EQ(reopened->kind(), FailureKind::deviceUnavailable);
    }
}

// A log renamed or moved while open still has a name: the run ends intact where it went.
TEST_F(ReadingLogTest, ALogMovedAwayWhileOpenEndsIntactWhereItWent) {
    fileSystem_.directories.insert("/b");
    startRun();
    appendReadings(1, 5, xReply);
    fileSystem_.renameFile(logPath, "/b/moved.prn");
    appendReadings(6, 30, xReply);
    finishRun(userAborted);
    EXPECT_FALSE(fileSystem_.files.contains(logPath));
    EXPECT_EQ(fileSystem_.bytesOf("/b/moved.prn").size(), 139U + 42 * 30);
    EXPECT_EQ(fileSystem_.bytesOf("/b/moved.prn").substr(0, 57), openingLine());
}

TEST_F(ReadingLogTest, AMissingFileIsCreatedEmptyThenOpened) {
    startRun();
    EXPECT_EQ(fileSystem_.count(FileOperation::create), 1);
    EXPECT_EQ(fileSystem_.count(FileOperation::open), 2);
    EXPECT_EQ(fileBytes(), "");
    finishRun(userAborted);
    EXPECT_EQ(fileBytes().size(), 139U);
}

TEST_F(ReadingLogTest, ADeviceFileIsWrittenWithoutACut) {
    fileSystem_.files[logPath] = {.bytes = "", .regular = false};
    startRun();
    appendReadings(1, 20, xReply);
    finishRun(userAborted);
    EXPECT_EQ(fileSystem_.count(FileOperation::cut), 0);
    EXPECT_EQ(fileBytes().size(), 139U + 42 * 20);
}

// A pipe's or device's reader has each block as it fills: nothing is held. Its sync (a request
// to finish) is spaced as a file's: within the spacing it waits for the timer, which runs it
// from whatever wait comes once the spacing has passed; a flush runs it at once.
TEST_F(ReadingLogTest, APipeOrDeviceGetsEachBlockAtOnceAndItsSyncSpaced) {
    fileSystem_.files[logPath] = {.bytes = "", .regular = false};
    const auto count = [&](FileOperation operation) { return fileSystem_.count(operation); };
    startRun();
    appendReadings(1, 11, xReply);  // at the line rate: the first block and its sync
    ASSERT_EQ(count(FileOperation::write), 1);
    ASSERT_EQ(count(FileOperation::sync), 1);
    const Duration syncedAt = waiter_.now();
    appendReadings(12, 36, xReply, 1ms);  // two blocks more within the spacing
    EXPECT_EQ(count(FileOperation::write), 3);
    EXPECT_EQ(count(FileOperation::sync), 1);
    EXPECT_EQ(log_.heldBytes(), 0U);
    EXPECT_EQ(fileBytes().size(), 3 * ReadingLog::blockSize);

    waiter_.pause(syncedAt + ReadingLog::syncSpacing - 1ms - waiter_.now());  // any wait
    EXPECT_EQ(count(FileOperation::sync), 1);
    waiter_.pause(2ms);
    EXPECT_EQ(count(FileOperation::sync), 2);
    EXPECT_EQ(fileSystem_.calls.back().operation, FileOperation::sync);
    waiter_.pause(1s);
    EXPECT_EQ(count(FileOperation::sync), 2);  // nothing more is due

    appendReadings(37, 48, xReply, 1ms);  // the fourth block, long after: synced at once
    EXPECT_EQ(count(FileOperation::write), 4);
    EXPECT_EQ(count(FileOperation::sync), 3);
    appendReadings(49, 60, xReply, 1ms);  // the fifth, within the spacing again
    EXPECT_EQ(count(FileOperation::write), 5);
    EXPECT_EQ(count(FileOperation::sync), 3);
    log_.flush();
    EXPECT_EQ(count(FileOperation::write), 6);
    EXPECT_EQ(count(FileOperation::sync), 4);
    EXPECT_EQ(fileSystem_.calls.back().operation, FileOperation::sync);
    EXPECT_EQ(fileBytes().size(), 57 + 42 * 60U);
}

TEST_F(ReadingLogTest, APipeOrDeviceThatCannotBeSyncedIsWrittenAllTheSame) {
    for (const int error : {EINVAL, EROFS}) {
        SCOPED_TRACE(::testing::Message() << "errno " << error);
        FakeFileSystem fileSystem;
        fileSystem.directories.insert(drive);
        fileSystem.files[logPath] = {.bytes = "", .regular = false};
        ReadingLog log(fileSystem, idleWaiter(), drive);
        fileSystem.failNext(FileOperation::sync, error, 2);
        log.open();
        log.writeOpeningLine(date, startTime);
        for (int count = 1; count <= 11; ++count) {  // the eleventh fills a block
            log.appendRecord(static_cast<float>(count), xReply);
        }
        log.writeStopMark();
        log.writeReason(userAborted);
        log.writeClosingLine(date, endTime);
        log.close();
        EXPECT_EQ(fileSystem.count(FileOperation::sync), 2);
        EXPECT_EQ(fileSystem.files[logPath].bytes.size(), 139U + 42 * 11);
    }
}

TEST_F(ReadingLogTest, ASecondLogOnTheSameFileMeetsTheLock) {
    startRun();
    ReadingLog second(fileSystem_, waiter_, drive);
    const auto failure = failureOf([&] { second.open(); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), FailureKind::permissionDenied);
    EXPECT_EQ(deviceErrorWord(), untouchedWord);
    EXPECT_FALSE(second.isOpen());
    EXPECT_EQ(fileSystem_.openHandles(), 1U);
    finishRun(userAborted);
    second.open();  // free again once the first has closed
    EXPECT_TRUE(second.isOpen());
}

TEST_F(ReadingLogTest, AnExistingDirectoryOrReadOnlyFileIsRefused) {
    struct Case {
        const char* name;
        FakeFileSystem::File file;
    };
    const Case cases[] = {
        {"read-only file", {.bytes = "old", .writable = false}},
        {"directory", {.bytes = "", .directory = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fileSystem_.files[logPath] = c.file;
        const auto failure = failureOf([&] { log_.open(); });
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind(), FailureKind::pathFileAccessError);
        EXPECT_FALSE(log_.isOpen());
    }
}

TEST_F(ReadingLogTest, WritingOnAClosedLogIsRefusedAndClosingItDoesNothing) {
    const auto failure = failureOf([&] { log_.appendRecord(1.0F, xReply); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), FailureKind::badFileNameOrNumber);
    EXPECT_EQ(failure->location(), "ReadingLog::appendRecord");
    log_.close();
    EXPECT_TRUE(fileSystem_.calls.empty());
}

// DMM.PRN as a pipe: the reader makes room as the test's world says, and time passes only
// in the waiter, which the log waits for room through.
class ReadingLogPipeTest : public ::testing::Test {
protected:
    // The reader: after `after` of waiting it makes `bytes` of room.
    struct Read {
        Duration after;
        std::size_t bytes;
    };

    ReadingLogPipeTest() {
        fileSystem_.directories.insert(drive);
        fileSystem_.files[logPath] = {.bytes = "", .regular = false};
        waiter_.setAdvance([this](std::optional<Duration> allowed) { return step(allowed); });
    }

    // Stores the opening line and ten records, then stalls the pipe, so that the eleventh
    // record's block meets a pipe without room.
    void fillABlockForAStalledPipe() {
        log_.open();
        log_.writeOpeningLine(date, startTime);
        for (int count = 1; count <= 10; ++count) {
            log_.appendRecord(static_cast<float>(count), xReply);
        }
        fileSystem_.roomIn[logPath] = 0;
    }

    std::optional<Duration> step(std::optional<Duration> allowed) {
        if (signalAt_ && elapsed_ >= *signalAt_) {
            throw ProgramEnd(143, ProgramEnd::Cause::fromOutside);
        }
        if (!reads_.empty()) {
            const Read next = reads_.front();
            if (!allowed || next.after <= *allowed) {
                reads_.erase(reads_.begin());
                fileSystem_.roomIn[logPath] += next.bytes;
                elapsed_ += next.after;
                return next.after;
            }
        }
        if (!allowed) {
            return std::nullopt;
        }
        elapsed_ += *allowed;
        return allowed;
    }

    FakeFileSystem fileSystem_;
    ScriptedWaiter waiter_;
    ReadingLog log_{fileSystem_, waiter_, drive};
    std::vector<Read> reads_;
    std::optional<Duration> signalAt_;
    Duration elapsed_{0};
};

// The eleventh record's block of 512 bytes on a pipe whose reader takes 100 bytes each 9 s:
// it waits, never longer than the device timeout at a stretch, and the block goes out whole.
TEST_F(ReadingLogPipeTest, AWriteWaitsForRoomForAsLongAsTheReaderMakesProgress) {
    using namespace std::chrono_literals;
    fillABlockForAStalledPipe();
    reads_ = std::vector<Read>(6, {9s, 100});
    const int writesBefore = fileSystem_.count(FileOperation::write);
    log_.appendRecord(11.0F, xReply);
    EXPECT_EQ(elapsed_, 54s);
    // One write into each room the reader made, each after a wait of its own.
    EXPECT_GE(fileSystem_.count(FileOperation::write) - writesBefore, 6);
    EXPECT_EQ(fileSystem_.bytesOf(logPath).size(), ReadingLog::blockSize);
    EXPECT_EQ(fileSystem_.bytesOf(logPath).substr(0, 57), openingLine());
}

// No progress for the device timeout fails the write with 24 "Device timeout", counted from
// the last byte the pipe took; the block is lost as any failed block is, the log goes on.
TEST_F(ReadingLogPipeTest, AWriteWithoutProgressForTenSecondsFailsWithDeviceTimeout) {
    using namespace std::chrono_literals;
    const struct {
        const char* name;
        std::vector<Read> reads;
        Duration failsAfter;
        std::size_t written;
    } cases[] = {
        {"a reader that never reads", {}, 10s, 0},
        {"a reader that stops after 100 bytes", {{9s, 100}}, 19s, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fileSystem_.files[logPath].bytes.clear();
        elapsed_ = Duration{0};
        reads_ = c.reads;
        fillABlockForAStalledPipe();
        const auto failure = failureOf([&] { log_.appendRecord(11.0F, xReply); });
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind(), FailureKind::deviceTimeout);
        EXPECT_EQ(failure->location(), "ReadingLog::appendRecord");
        EXPECT_FALSE(failure->isCriticalDeviceError());
        EXPECT_EQ(elapsed_, c.failsAfter);
        EXPECT_EQ(fileSystem_.bytesOf(logPath).size(), c.written);
        EXPECT_TRUE(log_.isOpen());
        EXPECT_EQ(log_.bufferedBytes(), 0U);
        fileSystem_.roomIn.erase(logPath);
        log_.close();
    }
}

// A signal during the wait ends the program: the wait ends at once, and the closing that
// follows writes nothing more to the stalled pipe and fails at once.
TEST_F(ReadingLogPipeTest, ASignalEndsTheWaitAndTheClosingFailsAtOnce) {
    using namespace std::chrono_literals;
    fillABlockForAStalledPipe();
    signalAt_ = 3s;
    reads_ = {{3s, 0}};
    EXPECT_THROW(log_.appendRecord(11.0F, xReply), ProgramEnd);
    EXPECT_EQ(elapsed_, 3s);
    fileSystem_.roomIn[logPath] = 100000;  // the closing must not write even with room
    const int writesBefore = fileSystem_.count(FileOperation::write);
    const auto failure = failureOf([&] { log_.close(RoomWait::none); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), FailureKind::deviceTimeout);
    EXPECT_EQ(failure->location(), "ReadingLog::close");
    EXPECT_EQ(fileSystem_.count(FileOperation::write), writesBefore);
    EXPECT_EQ(elapsed_, 3s);
    EXPECT_FALSE(log_.isOpen());
    EXPECT_EQ(fileSystem_.openHandles(), 0U);
}

// After a signal the closing does not wait: a pipe without room fails it at once.
TEST_F(ReadingLogPipeTest, AClosingThatMayNotWaitFailsAtOnceOnAPipeWithoutRoom) {
    log_.open();
    log_.writeOpeningLine(date, startTime);
    fileSystem_.roomIn[logPath] = 0;
    const auto failure = failureOf([&] { log_.close(RoomWait::none); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), FailureKind::deviceTimeout);
    EXPECT_EQ(waiter_.blocks(), 0);  // no poll waited for the reader
    EXPECT_FALSE(log_.isOpen());
}

TEST(ReadingLogLifetimeTest, TheEndOfTheLogClosesItAndSwallowsAFailure) {
    FakeFileSystem fileSystem;
    fileSystem.directories.insert(drive);
    {
        ReadingLog log(fileSystem, idleWaiter(), drive);
        log.open();
        log.writeOpeningLine(date, startTime);
    }
    EXPECT_EQ(fileSystem.bytesOf(logPath), openingLine());
    EXPECT_EQ(fileSystem.openHandles(), 0U);

    {
        ReadingLog log(fileSystem, idleWaiter(), drive);
        log.open();
        log.writeOpeningLine(date, startTime);
        fileSystem.failNext(FileOperation::write, EIO);
    }
    EXPECT_EQ(fileSystem.openHandles(), 0U);
    recordDeviceError(0);
}

TEST(ReadingLogPathTest, TheLogIsDmmPrnInTheDriveDirectory) {
    FakeFileSystem fileSystem;
    const struct {
        const char* directory;
        const char* path;
    } cases[] = {{"/a", "/a/DMM.PRN"}, {"/a/", "/a/DMM.PRN"}, {".", "./DMM.PRN"}};
    for (const auto& c : cases) {
        EXPECT_EQ(ReadingLog(fileSystem, idleWaiter(), c.directory).path(), c.path);
    }
}

}  // namespace
}  // namespace dmm
