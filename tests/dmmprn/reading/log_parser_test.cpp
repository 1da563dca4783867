// Reading logs back by replaying the writer: complete runs, replies that hold CR, LF, digits
// or nothing below 32, every prefix a crash can leave, and files that are no log at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "dmmprn/reading/log_parser.h"
#include "parsed_log.h"
#include "support/blank_text.h"
#include "support/log_bytes.h"

namespace dmm::prn {
namespace {

using testing::parsed;

using testing::LogBytes;

using dmm::testing::spaces;

// Gives the replies alone, in the order of the readings, so that a test can compare them in one
// step.
std::vector<std::string> repliesOf(const ParsedLog& log) {
    std::vector<std::string> replies;
    for (const Reading& reading : log.readings) {
        replies.push_back(reading.reply);
    }
    return replies;
}

// The 265-byte run stopped with Q after 3 readings, written out part by part.
std::string sampleRun() {
    const std::string reply = std::string(13, 'X') + "\r";
    std::string bytes =
        spaces(14) + "03-01-2000" + spaces(4) + "09:05:07" + spaces(6) + "\r" + spaces(14);
    // Each turn adds 42 bytes: 3 of count, 11 spaces, 14 of reply and 14 spaces. With 57 bytes
    // before the first turn, the counts start at 57, 99 and 141.
    for (const char* count : {" 1 ", " 2 ", " 3 "}) {
        bytes += count + spaces(11) + reply + spaces(14);
    }
    bytes += "\r" + spaces(14) + "USER ABORTED OPERATION" + spaces(6);
    bytes += "\r" + spaces(14) + "03-01-2000" + spaces(4) + "09:05:10" + "\r\n";
    return bytes;
}

// The input is spelled out by hand instead of coming from LogBytes, so this test holds the parser
// to fixed bytes.
TEST(LogParser, ReadsTheSampleRunPartByPart) {
    const std::string bytes = sampleRun();
    ASSERT_EQ(bytes.size(), 265U);
    const ParsedLog log = parsed(bytes);
    EXPECT_EQ(log.start.date, "03-01-2000");
    EXPECT_EQ(log.start.time, "09:05:07");
    ASSERT_EQ(log.readings.size(), 3U);
    for (std::size_t index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(log.readings[index].number, index + 1);
        EXPECT_EQ(log.readings[index].reply, std::string(13, 'X') + "\r");
        // The offset is that of the record's count, not of its reply, which starts 14 bytes later.
        EXPECT_EQ(log.readings[index].offset, 57 + 42 * index);
    }
    EXPECT_TRUE(log.stopMark);
    EXPECT_EQ(log.reason, StopReason::userAborted);
    ASSERT_TRUE(log.end.has_value());
    EXPECT_EQ(log.end->time, "09:05:10");
    EXPECT_EQ(log.ending, Ending::complete);
    EXPECT_FALSE(log.cutRecord.has_value());
}

// Most tests here build their logs with LogBytes. This ties it to the bytes spelled out above;
// otherwise a mistake shared by writer and parser would go unnoticed.
TEST(LogParser, TheTestWriterAgreesWithTheSampleRun) {
    LogBytes writer;
    writer.opening().records(3, std::string(13, 'X') + "\r").stopMark();
    writer.reason("USER ABORTED OPERATION").closing();
    EXPECT_EQ(writer.bytes(), sampleRun());
}

TEST(LogParser, ReadsARunStoppedBeforeItsFirstReading) {
    const std::string bytes = LogBytes().completeRun(0).bytes();
    // This is the 265-byte run less its three records: 265 - 3 * 42 = 139.
    ASSERT_EQ(bytes.size(), 139U);
    const ParsedLog log = parsed(bytes);
    EXPECT_TRUE(log.readings.empty());
    EXPECT_TRUE(log.stopMark);
    EXPECT_EQ(log.reason, StopReason::userAborted);
    EXPECT_EQ(log.ending, Ending::complete);
}

TEST(LogParser, ReadsTheReadingLimitReason) {
    const ParsedLog log = parsed(LogBytes().completeRun(2, maximumReachedText).bytes());
    EXPECT_EQ(log.reason, StopReason::maximumReached);
    EXPECT_EQ(log.ending, Ending::complete);
}

// Replies of printing bytes only run on in one line; the print position passes 255 during
// the sixth record, so the seventh record's count is followed by 1 space instead of 11.
TEST(LogParser, FollowsTheEightBitPrintPositionOfRepliesWithoutCr) {
    // 14 printing bytes and no CR, so nothing in the reply brings the print position back to 0.
    const std::string reply = "ABCDEFGHIJKLMN";
    LogBytes writer;
    writer.opening().records(9, reply).stopMark().reason(userAbortedText).closing();
    const ParsedLog log = parsed(writer.bytes());
    ASSERT_EQ(log.readings.size(), 9U);
    // The steps are 42 except from the seventh record to the eighth, 309 to 341. The sixth record
    // starts at position 224 and ends at 266, which wraps to 10. The seventh count takes it to 13,
    // one space reaches the next multiple of 14, and the record is 3 + 1 + 14 + 14 = 32 bytes
    // long.
    const std::vector<std::size_t> offsets = {57, 99, 141, 183, 225, 267, 309, 341, 383};
    for (std::size_t index = 0; index < offsets.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(log.readings[index].offset, offsets[index]);
        EXPECT_EQ(log.readings[index].reply, reply);
    }
    EXPECT_EQ(writer.bytes().substr(309, 4), " 7  ");
    EXPECT_EQ(log.ending, Ending::complete);
}

struct HostileReply {
    const char* name;
    std::string reply;
};

// Replies that look like parts of the layout, or hold bytes a line-based reader trips on.
TEST(LogParser, TakesEveryReplyExactlyAsWritten) {
    // Replies that hold a NUL need the explicit length, or the string would end at it.
    const std::vector<HostileReply> cases = {
        {"all CR", std::string(14, '\r')},
        {"CR first", "\rABCDEFGHIJKLM"},
        {"CR then few printing bytes",
         std::string("\r\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f\x10", 14)},
        {"LF inside", "DC  1.2\n34  V\r"},
        {"looks like the next count", " 2            "},
        {"looks like the stop mark", "\r             "},
        {"looks like a reason", "USER ABORTED O"},
        {"looks like a closing line", "\r\n03-01-2000 \r"},
        {"NUL and high bytes", std::string("\0\xff\x80\xb5 DC 1.0 V \0\r", 14)},
        {"terminal escape", "\x1b[2J\x1b]0;hi\x07 \r\n"},
        {"backslashes and quotes", "\\\"a,b\"\\ ;'   \r"},
    };
    for (const HostileReply& each : cases) {
        SCOPED_TRACE(each.name);
        // The layout gives a reply a fixed length and no closing mark, so a case of another length
        // would shift all that follows and test something else.
        ASSERT_EQ(each.reply.size(), replyLength);
        LogBytes writer;
        // The reply under test comes second and fourth. After the second a further record must
        // still be found, and after the fourth the stop mark, so a reply that misleads the parser
        // shows up in either place.
        writer.opening().record(testing::typicalReply).record(each.reply);
        writer.record(testing::typicalReply).record(each.reply).stopMark();
        writer.reason(maximumReachedText).closing();
        const ParsedLog log = parsed(writer.bytes());
        const std::vector<std::string> expected = {testing::typicalReply, each.reply,
                                                   testing::typicalReply, each.reply};
        EXPECT_EQ(repliesOf(log), expected);
        EXPECT_EQ(log.reason, StopReason::maximumReached);
        EXPECT_EQ(log.ending, Ending::complete);
    }
}

// Every length a crash, an error screen or a copy can cut the file to: whatever is whole is
// read, and the ending says whether the cut fell between parts or inside one.
TEST(LogParser, ReadsEveryPrefixOfARun) {
    LogBytes writer;
    // The second reply has no CR and the third imitates a count between line ends, so the prefixes
    // also cut through records whose spacing depends on what the reply held.
    writer.opening().record(testing::typicalReply).record("ABCDEFGHIJKLMN");
    writer.record("\r\n 3 \r        ").record(testing::typicalReply).stopMark();
    writer.reason(userAbortedText).closing();
    const std::string& bytes = writer.bytes();
    for (std::size_t length = 0; length <= bytes.size(); ++length) {
        SCOPED_TRACE(length);
        auto result = parseLog(std::string_view(bytes).substr(0, length));
        // 57 bytes is the whole opening line with the spaces after it; anything shorter is
        // refused, while exactly 57 is a log without readings.
        if (length < 57) {
            EXPECT_TRUE(std::holds_alternative<NotALog>(result));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<ParsedLog>(result));
        const auto& log = std::get<ParsedLog>(result);
        // A reading counts once its last reply byte is there, even if the spaces after it are
        // missing.
        const auto wholeReplies =
            static_cast<std::size_t>(std::count_if(writer.replyEnds.begin(), writer.replyEnds.end(),
                                                   [&](std::size_t end) { return end <= length; }));
        EXPECT_EQ(log.readings.size(), wholeReplies);
        const bool betweenParts = std::find(writer.partEnds.begin(), writer.partEnds.end(),
                                            length) != writer.partEnds.end();
        // The full length is tested first, because the end of the log may also be listed among the
        // part ends.
        const Ending expected = length == bytes.size() ? Ending::complete
                                : betweenParts         ? Ending::openEnded
                                                       : Ending::cutShort;
        EXPECT_EQ(log.ending, expected);
        // Part 0 is the opening and parts 1 to 4 are the records, so index 5 is the stop mark.
        EXPECT_EQ(log.stopMark, length >= writer.partEnds.at(5));
        EXPECT_EQ(log.end.has_value(), length >= writer.stampEnd);
        // True from the first byte of a record's count up to, but not including, the last byte of
        // its reply. partEnds.at(record) is the end of the part before that record. A cut in the
        // spaces after a reply leaves no cut record, since that reading is already whole.
        bool insideACount = false;
        for (std::size_t record = 0; record < writer.replyEnds.size(); ++record) {
            insideACount = insideACount || (writer.partEnds.at(record) < length &&
                                            length < writer.replyEnds.at(record));
        }
        EXPECT_EQ(log.cutRecord.has_value(), insideACount);
        // A prefix of a good log holds nothing that breaks the layout, so the parser must use up
        // every byte of it.
        EXPECT_EQ(log.stopOffset, length);
    }
}

TEST(LogParser, KeepsThePartOfACutRecord) {
    const std::string bytes = LogBytes().opening().records(2).bytes();
    // Of 57 + 2 * 42 = 141 bytes, this drops the 14 spaces after the reply and 9 bytes of the
    // reply, leaving 118. The second record starts at 99 and its reply at 113, so 5 bytes of the
    // reply remain.
    const ParsedLog log = parsed(bytes.substr(0, bytes.size() - 14 - 9));
    ASSERT_TRUE(log.cutRecord.has_value());
    EXPECT_EQ(log.cutRecord->number, 2U);
    EXPECT_EQ(log.cutRecord->replyPart, testing::typicalReply.substr(0, 5));
    EXPECT_EQ(log.cutRecord->offset, 99U);
    EXPECT_EQ(log.stoppedIn, LogSection::record);
}

// A damaged log with what must survive it: the whole readings before the damage, the offset where
// reading stopped and the section the parser was in.
struct Damage {
    const char* name;
    std::string bytes;
    std::size_t readings;
    std::size_t stopOffset;
    LogSection section;
};

TEST(LogParser, StopsWhereTheBytesNoLongerFitTheLayout) {
    const std::string run = LogBytes().completeRun(3).bytes();
    std::string wrongCount = run;
    // The second record starts at 99 with a space, so the digit of its count is at 100.
    wrongCount[99 + 1] = '5';
    const std::string twoRecords = LogBytes().opening().records(2).bytes();
    const std::string stopped = LogBytes().opening().records(1).stopMark().bytes();
    const std::string pastTheLimit = LogBytes().completeRun(8001).bytes();
    // The stop offset is the start of the part that does not fit, not the byte that broke it. An x
    // straight after the first reply, at 85, gives offset 57 and no reading, although a reply that
    // merely ends there would count. The record after the limit starts at 57 + 42 * 8000 = 336057.
    const std::vector<Damage> cases = {
        {"a count out of turn", wrongCount, 1, 99, LogSection::record},
        {"bytes after the closing line", run + "more", 3, run.size(), LogSection::trailer},
        {"damage before a zero-filled tail", wrongCount + std::string(300, '\0'), 1, 99,
         LogSection::record},
        {"a reply followed by other than spaces", twoRecords.substr(0, 57 + 14 + 14) + "x", 0, 57,
         LogSection::record},
        {"an unknown reason", stopped + "POWER FAILURE", 1, stopped.size(), LogSection::reason},
        // The logger stops at its 8000th reading.
        {"a record after the 8000th", pastTheLimit, 8000, 57 + 42 * 8000, LogSection::record},
        // Its CR and spaces read as a stop mark; the date is then no reason.
        {"a closing line without its stop mark", LogBytes().opening().records(1).closing().bytes(),
         1, 99 + 15, LogSection::reason},
    };
    for (const Damage& each : cases) {
        SCOPED_TRACE(each.name);
        const ParsedLog log = parsed(each.bytes);
        // Unreadable is kept apart from cut short: bytes are present that the layout does not
        // allow, rather than bytes missing from it.
        EXPECT_EQ(log.ending, Ending::unreadable);
        EXPECT_EQ(log.readings.size(), each.readings);
        EXPECT_EQ(log.stopOffset, each.stopOffset);
        EXPECT_EQ(log.stoppedIn, each.section);
    }
}

// zeroTail is the number of zero bytes at the end that belong to no part of the log.
struct PowerCut {
    const char* name;
    std::string bytes;
    std::size_t readings;
    Ending ending;
    std::size_t zeroTail;
};

// A power cut can leave the last blocks of the file as zeros: the log is read as the prefix
// before them. Zeros that the layout explains (a reply may hold any bytes) are the reply's.
TEST(LogParser, ReadsALogThatEndsInZeroBlocksAsCutShort) {
    const std::string run = LogBytes().completeRun(30).bytes();
    const std::string zeroBlocks(1024, '\0');
    // 57 + 42 * 12 = 561 bytes, which ends exactly where the thirteenth count would begin.
    const std::string twelve = run.substr(0, 57 + 42 * 12);
    const std::string nulReply =
        LogBytes().opening().record(std::string("DC  1.2") + std::string(7, '\0')).bytes();
    // For the cut at 512, the eleventh record starts at 477, its reply ends at 505 and its spaces
    // would run to 519. Eleven readings are therefore whole, but the cut falls inside a part. In
    // the last case the 7 zeros complete a 14-byte reply, so none are left for the tail.
    const std::vector<PowerCut> cases = {
        {"between two records", twelve + zeroBlocks, 12, Ending::openEnded, 1024},
        {"in the spaces after a reply, on a block", run.substr(0, 512) + zeroBlocks, 11,
         Ending::cutShort, 1024},
        {"after the closing line", run + std::string(5, '\0'), 30, Ending::complete, 5},
        {"a reply that ends in zeros, cut after it", nulReply.substr(0, 57 + 14 + 14), 1,
         Ending::cutShort, 0},
    };
    for (const PowerCut& each : cases) {
        SCOPED_TRACE(each.name);
        const ParsedLog log = parsed(each.bytes);
        EXPECT_EQ(log.readings.size(), each.readings);
        EXPECT_EQ(log.ending, each.ending);
        EXPECT_EQ(log.zeroTail, each.zeroTail);
        // Together the log and its zero tail must account for every byte of the file, with no gap
        // and no overlap.
        EXPECT_EQ(log.stopOffset + log.zeroTail, each.bytes.size());
    }
    // Without an opening line before them, zeros are no log, and the reason has to say what was
    // found.
    const auto onlyZeros = parseLog(zeroBlocks);
    ASSERT_TRUE(std::holds_alternative<NotALog>(onlyZeros));
    EXPECT_NE(std::get<NotALog>(onlyZeros).reason.find("only zero bytes"), std::string::npos);
}

void expectSameParse(const std::variant<ParsedLog, NotALog>& got,
                     const std::variant<ParsedLog, NotALog>& wanted) {
    // Compares the whole result, whichever alternative it holds, so a field that only one way of
    // reading fills in counts as a difference.
    EXPECT_TRUE(got == wanted);
}

// A log read as it grows, a byte or a block at a time, reads as the whole of each prefix:
// replies with CR, LF and other bytes that move the print position included, past 256
// positions, a stop, a closing line and damage after it.
TEST(GrowingLog, ReadsEachPrefixAsTheWholeParseDoes) {
    LogBytes writer;
    writer.opening();
    for (int index = 0; index < 20; ++index) {
        writer.record(index % 3 == 0 ? std::string("DC\r1.2\n\x1b   V\r")
                                     : std::string("DC  1.234   V\r"));
    }
    const std::string run = writer.stopMark().reason(userAbortedText).closing().bytes();
    const std::vector<std::string> logs = {run, run + "trailing", run.substr(0, 700) + "\x01junk",
                                           run.substr(0, 600) + std::string(512, '\0')};
    for (const std::string& bytes : logs) {
        // Steps of 1 stop at every length, while 7 and 512 bring several parts, or the end of one
        // and the start of the next, in a single update.
        for (const std::size_t step : {std::size_t{1}, std::size_t{7}, std::size_t{512}}) {
            SCOPED_TRACE(std::to_string(bytes.size()) + " bytes, " + std::to_string(step) +
                         " at a time");
            GrowingLog growing;
            // The size is capped at the full length and the loop has no condition of its own. The
            // last, usually shorter, step is thus compared too, and the break below ends the loop.
            for (std::size_t size = std::min(step, bytes.size());;
                 size = std::min(size + step, bytes.size())) {
                const std::string_view prefix = std::string_view(bytes).substr(0, size);
                expectSameParse(growing.update(prefix), parseLog(prefix));
                // Stops at the first size that differs; a state that has gone wrong could
                // otherwise report a failure for every later size as well.
                if (::testing::Test::HasFailure()) {
                    FAIL() << "differs at " << size << " bytes";
                }
                if (size == bytes.size()) {
                    break;
                }
            }
        }
    }
}

TEST(GrowingLog, SettlesOnlyTheRecordsWhoseSpacesAreWhole) {
    const std::string run = LogBytes().completeRun(3).bytes();
    GrowingLog growing;
    // 119 bytes: the second reply runs from 113 to 127, so only the first record is whole.
    growing.update(std::string_view(run).substr(0, 57 + 42 + 20));  // inside the second reply
    EXPECT_EQ(growing.settledReadings(), 1U);
    // 129 bytes hold the second reply and 2 of its 14 spaces. The reading is already listed but
    // not settled, because the rest of the record can still turn out not to fit.
    growing.update(std::string_view(run).substr(0, 57 + 42 + 30));  // its spaces not yet whole
    EXPECT_EQ(std::get<ParsedLog>(growing.parsed()).readings.size(), 2U);
    EXPECT_EQ(growing.settledReadings(), 1U);
    growing.update(run);
    EXPECT_EQ(growing.settledReadings(), 3U);
}

// Zeros at the end, as a power cut leaves them, hide none of the whole records before them.
TEST(GrowingLog, SettlesTheWholeRecordsBeforeZerosAtTheEnd) {
    const LogBytes run = LogBytes().opening().records(47);
    const std::string zeros(512, '\0');
    GrowingLog growing;
    // The joined text is a temporary that is gone after this statement, so the checks below can
    // only use what the growing log kept.
    growing.update(run.bytes() + zeros);
    EXPECT_EQ(std::get<ParsedLog>(growing.parsed()).zeroTail, 512U);
    EXPECT_EQ(growing.settledReadings(), 47U);
    // The same log is now given fewer bytes of the run than before, and the settled count has to
    // go down from 47 to 46.
    growing.update(run.bytes().substr(0, run.replyEnds.back()) + zeros);  // spaces not yet there
    EXPECT_EQ(growing.settledReadings(), 46U);
    const std::string complete = LogBytes().completeRun(47).bytes();
    // The bytes that were zeros in the earlier updates now hold log text, so zeros seen at the end
    // must not be taken as final.
    growing.update(complete + zeros);
    EXPECT_EQ(growing.settledReadings(), 47U);
    EXPECT_EQ(std::get<ParsedLog>(growing.parsed()).ending, Ending::complete);
}

struct Stranger {
    const char* name;
    std::string bytes;
};

TEST(LogParser, RefusesFilesThatAreNoLog) {
    std::string slashDate = LogBytes().completeRun(1).bytes();
    // The date starts after 14 spaces, so index 16 is its first dash.
    slashDate[16] = '/';
    std::string lineFeeds = LogBytes().completeRun(1).bytes();
    // The opening line's CR is at index 42 (14 + 10 + 4 + 8 + 6), so the line feed lands right
    // behind it.
    lineFeeds.insert(43, "\n");  // converted to CR LF line ends by a text tool
    // The picture is given its length of 16 because it holds NULs. The last case drops the first
    // of the 14 leading spaces, which moves the date from offset 14 to 13.
    const std::vector<Stranger> cases = {
        {"an empty file", ""},
        {"a text", "Readings of Monday\nDC 1.234 V\n"},
        {"a picture", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
        {"a date with slashes", slashDate},
        {"CR LF line ends", lineFeeds},
        {"an opening line cut short", LogBytes().opening().bytes().substr(0, 40)},
        {"one space too few", LogBytes().completeRun(1).bytes().substr(1)},
    };
    for (const Stranger& each : cases) {
        SCOPED_TRACE(each.name);
        const auto result = parseLog(each.bytes);
        ASSERT_TRUE(std::holds_alternative<NotALog>(result));
        EXPECT_FALSE(std::get<NotALog>(result).reason.empty());
    }
}

}  // namespace
}  // namespace dmm::prn
