// Round trips through the logger's own ReadingLog on a temporary drive A: what the writer
// leaves, from a complete run to what a crash leaves on the medium, reads back exactly.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dmmprn/output/csv_table.h"
#include "dmmprn/output/svg_chart.h"
#include "dmmprn/reading/log_parser.h"
#include "dmmprn/reading/unit_series.h"
#include "log/posix_file_system.h"
#include "log/reading_log.h"
#include "parsed_log.h"
#include "support/log_bytes.h"
#include "support/scripted_waiter.h"

namespace dmm::prn {
namespace {

using testing::parsed;

namespace fs = std::filesystem;

// Writes runs with the real ReadingLog into a fresh directory and hands the bytes of the file to
// the parser. A test calls writeRecords, which opens the log and leaves it open, and then
// finishRun, which ends the run and closes it. fileBytes takes the whole file, and expectReplies
// compares the parsed readings with the replies that went in. The crash test reads the file
// between those two calls. Two tests also build the same log with LogBytes, so that the file is
// compared byte for byte before it is parsed.
constexpr std::string_view date = "03-01-2000";
constexpr std::string_view startTime = "09:05:07";
constexpr std::string_view endTime = "10:15:00";

class RoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, so the pattern has to be a writable string that
        // ends in them; afterwards it holds the path of the new directory.
        std::string pattern = (fs::temp_directory_path() / "dmmprn-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        drive_ = pattern;
        log_.emplace(fileSystem_, waiter_, drive_.string());
    }
    void TearDown() override {
        // The log is destroyed first, while its directory still exists.
        log_.reset();
        fs::remove_all(drive_);
    }

    // A run of the given replies as the main sequence writes it, left open (no stop yet).
    void writeRecords(const std::vector<std::string>& replies) {
        // One fixture can write several runs through the same log: a test that loops relies on
        // open() starting a new file, since it expects exactly the replies of its last run.
        log_->open();
        log_->writeOpeningLine(date, startTime);
        // Counts from 1 and is raised before the record is appended. A float holds whole numbers
        // exactly up to 16777216, so the 8000 of the longest run here is exact.
        float readingCount = 0.0F;
        for (const std::string& reply : replies) {
            readingCount += 1.0F;
            log_->appendRecord(readingCount, reply);
        }
    }
    void finishRun(std::string_view reason) {
        // The parts must come in this order: stop mark, reason, closing line. It is the order in
        // which LogBytes builds the expected file.
        log_->writeStopMark();
        log_->writeReason(reason);
        log_->writeClosingLine(date, endTime);
        log_->close();
    }

    std::string fileBytes() const {
        const fs::path path = drive_ / "DMM.PRN";
        // Sized before reading, so that one read takes the whole file. A read of exactly that many
        // bytes leaves the stream good, while a shorter one sets its fail bit and is reported
        // below.
        std::string bytes(static_cast<std::size_t>(fs::file_size(path)), '\0');
        std::ifstream file(path, std::ios::binary);
        file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // An EXPECT, because the fatal ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(file.good()) << "cannot read " << path;
        return bytes;
    }

    static void expectReplies(const ParsedLog& log, const std::vector<std::string>& replies) {
        // Guards the indexing below. A failure leaves only this helper, and the calling test goes
        // on with its next check.
        ASSERT_EQ(log.readings.size(), replies.size());
        for (std::size_t index = 0; index < replies.size(); ++index) {
            SCOPED_TRACE(index);
            // Numbers in the log start at 1, so the reading at index 0 must carry number 1.
            EXPECT_EQ(log.readings[index].number, index + 1);
            EXPECT_EQ(log.readings[index].reply, replies[index]);
        }
    }

    PosixFileSystem fileSystem_;
    testing::ScriptedWaiter waiter_;  // a file in a directory never makes the log wait
    fs::path drive_;
    // Optional because the path is known only after SetUp has made the directory. Declared last,
    // so it is also destroyed before the file system and waiter that its constructor was given.
    std::optional<ReadingLog> log_;
};

// Cycles through seven kinds of reply, each 14 bytes long: with 25 replies, index 7 is the first
// kind again and index 24 the fourth. Among them are an overload, a blank value, line ends inside
// the reply, and control, non-ASCII and quoted bytes. The explicit length 14 keeps the leading NUL
// and leaves off the final CR, so that reply and the last kind end without one.
std::vector<std::string> mixedReplies(std::size_t count) {
    const std::vector<std::string> kinds = {
        "DC  1.234   V\r", "DC -0.012  mV\r",    "OH   O.L MOhm\r",
        "DC          V\r", "\r\n 3 \r  12   \r", std::string("\0\x1b[2J\xff\xb5\"a,b\"  \r", 14),
        "ABCDEFGHIJKLMN"};
    std::vector<std::string> replies;
    for (std::size_t index = 0; index < count; ++index) {
        replies.push_back(kinds[index % kinds.size()]);
    }
    return replies;
}

TEST_F(RoundTrip, ReadsCompleteRunsBackExactly) {
    // From a single reading to several hundred; 25 and 300 go round the seven kinds more than
    // once.
    for (const std::size_t count : {1U, 3U, 25U, 300U}) {
        SCOPED_TRACE(count);
        const std::vector<std::string> replies = mixedReplies(count);
        writeRecords(replies);
        finishRun(userAbortedText);
        const ParsedLog log = parsed(fileBytes());
        expectReplies(log, replies);
        EXPECT_EQ(log.start.date, date);
        EXPECT_EQ(log.start.time, startTime);
        ASSERT_TRUE(log.end.has_value());
        EXPECT_EQ(log.end->time, endTime);
        EXPECT_EQ(log.reason, StopReason::userAborted);
        EXPECT_EQ(log.ending, Ending::complete);
    }
}

TEST_F(RoundTrip, ReadsARunStoppedBeforeItsFirstReading) {
    writeRecords({});
    finishRun(userAbortedText);
    const std::string bytes = fileBytes();
    // A run without readings is the opening line and the ending alone. The same 139 bytes are the
    // fixed part of the size in the next test.
    EXPECT_EQ(bytes.size(), 139U);
    const ParsedLog log = parsed(bytes);
    EXPECT_TRUE(log.readings.empty());
    EXPECT_EQ(log.reason, StopReason::userAborted);
    EXPECT_EQ(log.ending, Ending::complete);
}

TEST_F(RoundTrip, ReadsARunOfEightThousandReadings) {
    const std::vector<std::string> replies(8000, "DC  1.234   V\r");
    writeRecords(replies);
    finishRun(maximumReachedText);
    const std::string bytes = fileBytes();
    // 139 bytes around the readings and 42 for each record: 139 + 336000 = 336139.
    EXPECT_EQ(bytes.size(), 139U + 42U * 8000U);
    const ParsedLog log = parsed(bytes);
    expectReplies(log, replies);
    EXPECT_EQ(log.reason, StopReason::maximumReached);
    const ShapedRun run = shapeRun(log);
    const std::string csv = csvTable(log, run);
    // The header line and 8000 rows.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 8001);
    // The last reading takes the time of the closing line: 10:15:00 less 09:05:07 is 1:09:53, or
    // 4193 seconds. The log's 03-01-2000 is month first, hence 2000-03-01, and the CR of the reply
    // is written as a visible \r.
    EXPECT_NE(csv.find("\r\n8000,DC  1.234   V\\r,DC,1.234,V,2000-03-01T10:15:00.000,ok,4193.000,"
                       "2000-03-01T09:05:07,1.234,V\r\n"),
              std::string::npos);
    // All replies share one function and one unit, so they fall into a single series.
    ASSERT_EQ(run.series.size(), 1U);
    EXPECT_EQ(run.series[0].points.size(), 8000U);
}

TEST_F(RoundTrip, ReadsRepliesWithoutCrThatRunOnInOneLine) {
    // These replies end in a space instead of a CR, so nothing in them breaks the line between one
    // record and the next.
    std::vector<std::string> replies(40, "DC  1.234   V ");
    // A lone LF as the last byte, in the middle of the run.
    replies[5] = "DC  1.234   V\n";
    // Fourteen control bytes, leaving out 0x0a and 0x0d, so this reply has no line end either.
    replies[17] = "\x01\x02\x03\x04\x05\x06\x07\x08\t\x0b\x0c\x0e\x0f\x10";
    writeRecords(replies);
    finishRun(maximumReachedText);
    const std::string bytes = fileBytes();
    testing::LogBytes expected;
    expected.opening(date, startTime);
    for (const std::string& reply : replies) {
        expected.record(reply);
    }
    expected.stopMark().reason(maximumReachedText).closing(date, endTime);
    // Compared before parsing, so that a difference between the two writers is not taken for a
    // parser fault.
    EXPECT_EQ(bytes, expected.bytes()) << "the test writer and the logger disagree";
    const ParsedLog log = parsed(bytes);
    expectReplies(log, replies);
    EXPECT_EQ(log.ending, Ending::complete);
}

// What a crash leaves: the file holds the whole blocks written so far and nothing else.
TEST_F(RoundTrip, ReadsWhatACrashLeavesOnTheMedium) {
    const std::vector<std::string> replies = mixedReplies(100);
    writeRecords(replies);
    // Read while the log is still open, which stands for the crash: what has not yet reached the
    // file is missing from these bytes.
    const std::string leftByCrash = fileBytes();
    ASSERT_EQ(leftByCrash.size() % ReadingLog::blockSize, 0U);
    ASSERT_GT(leftByCrash.size(), 0U);
    testing::LogBytes expected;
    expected.opening(date, startTime);
    for (const std::string& reply : replies) {
        expected.record(reply);
    }
    // The file must be an exact prefix of the full log, cut at a block boundary wherever that
    // falls in a record.
    ASSERT_EQ(leftByCrash, expected.bytes().substr(0, leftByCrash.size()));
    const ParsedLog log = parsed(leftByCrash);
    // Counts the replies that end within the file. One cut by the last block boundary is left out,
    // and the parser must not report it as a reading.
    const auto whole = std::count_if(expected.replyEnds.begin(), expected.replyEnds.end(),
                                     [&](std::size_t end) { return end <= leftByCrash.size(); });
    expectReplies(log, std::vector<std::string>(replies.begin(), replies.begin() + whole));
    // The ending must show that the run was not finished, yet the log still counts as readable.
    EXPECT_NE(log.ending, Ending::complete);
    EXPECT_NE(log.ending, Ending::unreadable);
    EXPECT_FALSE(log.stopMark);
    EXPECT_FALSE(log.end.has_value());
    // Ends and closes the run left open above, before TearDown removes the directory.
    finishRun(userAbortedText);
}

TEST_F(RoundTrip, ReadsTruncatedCopiesOfACompleteRun) {
    const std::vector<std::string> replies = mixedReplies(30);
    writeRecords(replies);
    finishRun(userAbortedText);
    const std::string bytes = fileBytes();
    // 37 has no factor in common with the 42 bytes of a record, so the cuts (57, 94, 131 and so
    // on) fall at ever different places within records. The loop stops short of the full length,
    // so no copy is complete.
    for (std::size_t length = 57; length < bytes.size(); length += 37) {
        SCOPED_TRACE(length);
        const ParsedLog log = parsed(bytes.substr(0, length));
        EXPECT_LE(log.readings.size(), replies.size());
        for (std::size_t index = 0; index < log.readings.size(); ++index) {
            EXPECT_EQ(log.readings[index].reply, replies[index]);
        }
        EXPECT_TRUE(log.ending == Ending::cutShort || log.ending == Ending::openEnded);
    }
}

}  // namespace
}  // namespace dmm::prn
