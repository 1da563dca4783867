#include "log/reading_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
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
    TimedWhileAlive syncs_{waiter_, log_.syncTimer()};  // as the program runs it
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
    for (const int readings : {0, 3, 20, 200}) {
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

// A start that put nothing into the log (one ended during the settle wait) leaves the earlier
// log as it was; one that holds its opening line is a new run's record and replaces it.
TEST_F(ReadingLogTest, OnlyALogHoldingBytesReplacesTheEarlierFileAtItsClosing) {
    const std::string oldLog(700, 'Z');
    fileSystem_.files[logPath].bytes = oldLog;
    log_.open();
    log_.close();
    EXPECT_EQ(fileBytes(), oldLog);
    EXPECT_EQ(fileSystem_.count(FileOperation::cut), 0);
    EXPECT_EQ(fileSystem_.count(FileOperation::write), 0);
    EXPECT_FALSE(log_.isOpen());
    EXPECT_EQ(fileSystem_.openHandles(), 0U);

    startRun();
    log_.close();
    EXPECT_EQ(fileBytes(), openingLine());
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
    ASSERT_EQ(fileSystem_.calls.size(), callsBeforeClosing + 1);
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

    // The cut comes first, then the block, then its sync.
    std::vector<FileOperation> afterLock;
    bool locked = false;
    for (const auto& call : fileSystem_.calls) {
        if (locked) {
            afterLock.push_back(call.operation);
        }
        locked = locked || call.operation == FileOperation::lock;
    }
    const std::vector<FileOperation> expected{FileOperation::cut, FileOperation::write,
                                              FileOperation::sync};
    EXPECT_EQ(afterLock, expected);
}

// Eleven readings at the line rate fill the first block, whose sync runs at once; the next
// thirteen come 1 ms apart and fill the second block within the sync spacing.
TEST_F(ReadingLogTest, ABlockWithinTheSyncSpacingIsSyncedByTheTimerWhenTheSpacingHasPassed) {
    startRun();
    appendReadings(1, 11, xReply);
    ASSERT_EQ(fileSystem_.count(FileOperation::sync), 1);
    const Duration syncedAt = waiter_.now();
    appendReadings(12, 24, xReply, 1ms);
    ASSERT_EQ(fileSystem_.count(FileOperation::write), 2);
    EXPECT_EQ(fileSystem_.count(FileOperation::sync), 1);
    EXPECT_TRUE(log_.syncPending());

    waiter_.pause(syncedAt + ReadingLog::syncSpacing - 1ms - waiter_.now());  // any wait
    EXPECT_EQ(fileSystem_.count(FileOperation::sync), 1);
    waiter_.pause(2ms);
    EXPECT_EQ(fileSystem_.count(FileOperation::sync), 2);
    EXPECT_FALSE(log_.syncPending());
    EXPECT_EQ(fileSystem_.calls.back().operation, FileOperation::sync);
}

TEST_F(ReadingLogTest, AFlushBeforeAPersonsWaitSyncsAtOnceWhateverTheSpacing) {
    startRun();
    appendReadings(1, 11, xReply);
    appendReadings(12, 24, xReply, 1ms);
    ASSERT_TRUE(log_.syncPending());
    log_.flush();
    EXPECT_EQ(fileSystem_.count(FileOperation::write), 3);
    EXPECT_EQ(fileSystem_.count(FileOperation::sync), 2);
    EXPECT_EQ(fileSystem_.calls.back().operation, FileOperation::sync);
    EXPECT_FALSE(log_.syncPending());
}

TEST_F(ReadingLogTest, TheClosingSyncsAPendingBlockAtOnce) {
    startRun();
    appendReadings(1, 11, xReply);
    appendReadings(12, 24, xReply, 1ms);
    ASSERT_TRUE(log_.syncPending());
    finishRun(userAborted);
    EXPECT_EQ(fileSystem_.count(FileOperation::write), 3);
    EXPECT_EQ(fileSystem_.count(FileOperation::sync), 2);
    EXPECT_EQ(fileSystem_.calls[fileSystem_.calls.size() - 2].operation, FileOperation::sync);
    EXPECT_FALSE(log_.syncPending());
    waiter_.pause(1s);
    EXPECT_EQ(fileSystem_.count(FileOperation::sync), 2);
}

TEST_F(ReadingLogTest, AFastMeterGetsAtMostFourSyncsASecond) {
    startRun();
    appendReadings(1, 8000, xReply, 1ms);  // 1000 readings a second for 8 s
    EXPECT_EQ(fileSystem_.count(FileOperation::write), 656);
    EXPECT_LE(fileSystem_.count(FileOperation::sync), 8 * 4 + 1);
    EXPECT_GE(fileSystem_.count(FileOperation::sync), 8 * 4 - 1);
    finishRun(maximumReached);
    EXPECT_EQ(fileBytes().size(), 139 + 42 * 8000U);
}

TEST_F(ReadingLogTest, ASyncThatFailsInTheTimerIsToldByTheNextStatement) {
    startRun();
    appendReadings(1, 11, xReply);
    appendReadings(12, 24, xReply, 1ms);
    fileSystem_.failNext(FileOperation::sync, EIO);
    EXPECT_NO_THROW(waiter_.pause(1s));  // whatever error screen is armed during the wait
    EXPECT_EQ(fileSystem_.count(FileOperation::sync), 2);
    const auto failure = failureOf([&] { log_.appendRecord(25.0F, xReply); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), FailureKind::deviceFault);
    EXPECT_EQ(failure->location(), "ReadingLog::appendRecord");
    EXPECT_NO_THROW(log_.appendRecord(26.0F, xReply));  // told once
    recordDeviceError(0);
}

// A failed cut keeps the full buffer and the pending discard; what writes next cuts first.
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
        EXPECT_EQ(runLog.bufferedBytes(), 512U);
        EXPECT_TRUE(runLog.discardPending());
        EXPECT_EQ(fileSystem.bytesOf(logPath), std::string(2000, 'Z'));
        EXPECT_EQ(fileSystem.count(FileOperation::write), 0);

        if (byClosing) {
            runLog.close();
        } else {
            runLog.appendRecord(12.0F, xReply);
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

    finishRun(userAborted);  // the print position went on at 14, as before the second open
    EXPECT_EQ(fileBytes(), openingLine() + closingPart(userAborted));
}

TEST_F(ReadingLogTest, AFullDiskClosesTheLogAndKeepsTheEarlierBlocks) {
    fileSystem_.capacity = 512 * 2 + 100;  // the third block is written short
    startRun();
    std::optional<Failure> failure;
    int count = 0;
    while (!failure && count < 100) {
        ++count;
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

TEST_F(ReadingLogTest, AFailedBlockIsLostAndTheLogGoesOnWithAnEmptyBuffer) {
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
    log_.close();
    EXPECT_EQ(fileBytes(), " 12 " + spaces(10) + xReply + spaces(14));
}

// Each errno of each operation, as the log meets it, with the failure it raises and what it
// leaves in deviceErrorWord (nullopt: unchanged) and whether the log is open afterwards.
TEST(ReadingLogErrnoTest, EachMappedErrnoRaisesItsFailure) {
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
        {Op::findDrive, ENOTDIR, K::deviceUnavailable, {}, false},
        {Op::findDrive, EACCES, {}, {}, true},  // the opening itself tells
        {Op::open, EROFS, K::permissionDenied, 0, false},
        {Op::open, ENXIO, K::diskNotReady, 2, false},
        {Op::open, ENODEV, K::diskNotReady, 2, false},
        {Op::open, ENOMEDIUM, K::diskNotReady, 2, false},
        {Op::open, EMEDIUMTYPE, K::diskMediaError, 7, false},
        {Op::open, EIO, K::deviceIoError, 12, false},
        {Op::open, EUCLEAN, K::deviceIoError, 12, false},
        {Op::open, EMFILE, K::tooManyFiles, {}, false},
        {Op::open, ENFILE, K::tooManyFiles, {}, false},
        {Op::open, EACCES, K::pathFileAccessError, {}, false},
        {Op::open, EISDIR, K::pathFileAccessError, {}, false},
        {Op::open, EPERM, K::pathFileAccessError, {}, false},
        {Op::open, ETXTBSY, K::permissionDenied, {}, false},
        {Op::open, ENOTDIR, K::pathNotFound, {}, false},
        {Op::open, ELOOP, K::pathNotFound, {}, false},
        {Op::open, ENAMETOOLONG, K::pathNotFound, {}, false},
        {Op::open, EWOULDBLOCK, K::permissionDenied, {}, false},  // another holds a lease
        {Op::open, EOVERFLOW, K::tooManyFiles, {}, false},        // any other refusal
        {Op::create, EROFS, K::permissionDenied, 0, false},
        {Op::create, ENOMEDIUM, K::diskNotReady, 2, false},
        {Op::create, EIO, K::deviceIoError, 12, false},
        {Op::create, ENOSPC, K::tooManyFiles, {}, false},  // no room in the directory
        {Op::create, EDQUOT, K::tooManyFiles, {}, false},
        {Op::create, EMFILE, K::tooManyFiles, {}, false},
        {Op::create, ENFILE, K::tooManyFiles, {}, false},
        {Op::create, ELOOP, K::pathNotFound, {}, false},
        {Op::create, EMEDIUMTYPE, K::diskMediaError, 7, false},
        {Op::create, EACCES, K::pathFileAccessError, {}, false},
        {Op::create, ENOENT, K::pathNotFound, {}, false},
        {Op::create, EOVERFLOW, K::pathFileAccessError, {}, false},  // another reason
        {Op::lock, EWOULDBLOCK, K::permissionDenied, {}, false},
        {Op::lock, ENOLCK, {}, {}, true},  // no locks on this file system: logged unlocked
        {Op::lock, EOPNOTSUPP, {}, {}, true},
        {Op::lock, EINVAL, {}, {}, true},
        {Op::lock, EOVERFLOW, K::tooManyFiles, {}, false},  // any other refusal
        {Op::cut, EROFS, K::permissionDenied, 0, true},
        {Op::cut, EIO, K::deviceIoError, 12, true},
        {Op::cut, EPERM, K::pathFileAccessError, {}, true},
        {Op::cut, ETXTBSY, K::permissionDenied, {}, true},
        {Op::cut, ENOMEDIUM, K::diskNotReady, 2, true},
        {Op::cut, EOVERFLOW, K::pathFileAccessError, {}, true},
        {Op::write, EROFS, K::permissionDenied, 0, true},
        {Op::write, ENXIO, K::diskNotReady, 2, true},
        {Op::write, EMEDIUMTYPE, K::diskMediaError, 7, true},
        {Op::write, EIO, K::deviceFault, 10, true},
        {Op::write, ESTALE, K::deviceIoError, 12, true},
        {Op::write, ENOSPC, K::diskFull, {}, false},
        {Op::write, EDQUOT, K::diskFull, {}, false},
        {Op::write, EFBIG, K::diskFull, {}, false},
        {Op::write, EACCES, K::pathFileAccessError, {}, true},
        {Op::write, ENODEV, K::diskNotReady, 2, true},
        {Op::write, ENOMEDIUM, K::diskNotReady, 2, true},
        {Op::write, EOVERFLOW, K::pathFileAccessError, {}, true},
        {Op::sync, EIO, K::deviceFault, 10, true},
        {Op::sync, ENOSPC, K::diskFull, {}, false},
        {Op::sync, EINVAL, K::pathFileAccessError, {}, true},  // a file's data did not land
        {Op::sync, EROFS, K::permissionDenied, 0, true},
        {Op::sync, ENODEV, K::diskNotReady, 2, true},
        {Op::sync, EMEDIUMTYPE, K::diskMediaError, 7, true},
        {Op::sync, EDQUOT, K::diskFull, {}, false},
        {Op::sync, EOVERFLOW, K::pathFileAccessError, {}, true},
        {Op::close, EIO, K::deviceFault, 10, false},
        {Op::close, ENOSPC, K::diskFull, {}, false},
        {Op::close, EDQUOT, K::diskFull, {}, false},
        {Op::close, ENXIO, K::diskNotReady, 2, false},
        {Op::close, EROFS, K::permissionDenied, 0, false},
        {Op::close, EINTR, {}, {}, false},  // the descriptor is gone all the same
        {Op::close, EOVERFLOW, K::pathFileAccessError, {}, false},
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
    log_.appendRecord(11.0F, xReply);
    EXPECT_EQ(elapsed_, 54s);
    EXPECT_GE(waiter_.waits(), 6);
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
    EXPECT_EQ(waiter_.waits(), 0);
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
