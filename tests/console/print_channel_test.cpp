// Print items on both channels: the fit rule and line ends on the console, zones and the
// 8-bit print position on the log, and statements that leave the line open.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/print_channel.h"
#include "support/blank_text.h"

namespace dmm {
namespace {

// A 40-column screen without a bottom: 13 and 10 go to column 1 of the next row, 9 moves to
// the next tab column, a glyph in column 41 first wraps to the next row.
class ScreenModel final : public ConsoleTarget {
public:
    // Keeps the raw text besides the picture, so a test can check either the exact codes sent or
    // the rows they make.
    void write(std::string_view text) override {
        written += text;
        for (const char character : text) {
            put(character);
        }
    }
    int column() const override { return column_; }
    int width() const override { return screenWidth; }

    // Starts with one empty row because put() appends to rows.back(). Rows are not padded, so
    // blanks at the end count in comparisons and a final line end shows up as an empty last
    // string.
    std::vector<std::string> rows{""};
    std::string written;  // everything the channel handed over, in order

private:
    static constexpr int screenWidth = 40;

    void newRow() {
        rows.emplace_back();
        column_ = 1;
    }
    void put(char character) {
        if (character == '\r' || character == '\n') {
            // At column 41 this still makes just one row: the line end uses up the pending wrap.
            newRow();
        } else if (character == '\t') {
            // The body runs before the test so that a tab on a stop still moves. From column 2 it
            // puts 7 blanks and ends at 9; from column 9 it puts 8 and ends at 17.
            do {
                put(' ');
            } while ((column_ - 1) % 8 != 0);
        } else {
            // Wrapping waits for the next glyph, so forty letters leave one row and column 41, and
            // the forty-first opens a new row and leaves column 2.
            if (column_ > screenWidth) {
                newRow();
            }
            rows.back().push_back(character);
            ++column_;
        }
    }

    int column_ = 1;
};

// Holds bytes only and reports no column, so the position checked in the log tests has to come
// from the channel's own count.
class ByteRecorder final : public ByteSink {
public:
    void putBytes(std::string_view bytes) override { written += bytes; }
    std::string written;
};

using Statement = std::function<void(PrintChannel&)>;

std::string letters(std::size_t count) {
    return std::string(count, 'A');
}
using testing::spaces;

struct LogCase {
    const char* name;
    std::string before;  // a text item with semicolon that sets the starting position
    Statement statement;
    std::string bytes;  // what the statement writes
    int position;       // the print position afterwards
};

// On the log a comma writes 14 - position % 14 blanks, so at least one. At 13 that is 1, at 14 a
// full 14. After 100 + 60 letters it is 8, giving 168 with no line break. At 252 it is 14, and 266
// is kept as 10. A CR sets the count back to 0, so "xx\ryyy" stands at 3 and gets 11 blanks.
TEST(LogChannel, ZonesLineEndsAndPosition) {
    const LogCase cases[] = {
        {"comma at 0", "", [](PrintChannel& c) { c.printText("", Separator::comma); }, spaces(14),
         14},
        {"comma at 13", letters(13), [](PrintChannel& c) { c.printText("", Separator::comma); },
         spaces(1), 14},
        {"comma at 14", letters(14), [](PrintChannel& c) { c.printText("", Separator::comma); },
         spaces(14), 28},
        {"comma at 252 wraps the position", letters(252),
         [](PrintChannel& c) { c.printText("", Separator::comma); }, spaces(14), 10},
        {"no line width however long the line", letters(100),
         [](PrintChannel& c) { c.printText(letters(60), Separator::comma); },
         letters(60) + spaces(8), 168},
        {"comma after thirteen letters and a CR", "",
         [](PrintChannel& c) { c.printText(letters(13) + "\r", Separator::comma); },
         letters(13) + "\r" + spaces(14), 14},
        {"line end is CR LF", "", [](PrintChannel& c) { c.printText("A", Separator::lineEnd); },
         "A\r\n", 0},
        {"empty statement", letters(5),
         [](PrintChannel& c) { c.printText("", Separator::lineEnd); }, "\r\n", 0},
        {"codes below 32 other than CR do not count", "",
         [](PrintChannel& c) { c.printText("ab\n\t\x01\x7F\x80\xFF", Separator::semicolon); },
         "ab\n\t\x01\x7F\x80\xFF", 5},
        {"position after the last CR", letters(30),
         [](PrintChannel& c) { c.printText("xx\ryyy", Separator::comma); }, "xx\ryyy" + spaces(11),
         14},
        {"integer item", "", [](PrintChannel& c) { c.printInteger(-2, Separator::semicolon); },
         "-2 ", 3},
        {"single item then zone", "",
         [](PrintChannel& c) { c.printSingle(1.0F, Separator::comma); }, " 1 " + spaces(11), 14},
        {"four-digit count then zone", letters(14),
         [](PrintChannel& c) { c.printSingle(8000.0F, Separator::comma); }, " 8000 " + spaces(8),
         28},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ByteRecorder log;
        PrintChannel channel(log);
        channel.printText(testCase.before, Separator::semicolon);
        // Drops the bytes of the starting text but not the position it produced, so only the
        // statement's own output is compared.
        log.written.clear();
        testCase.statement(channel);
        EXPECT_EQ(log.written, testCase.bytes);
        EXPECT_EQ(channel.printPosition(), testCase.position);
    }
}

TEST(LogChannel, PositionCountsModulo256) {
    ByteRecorder log;
    PrintChannel channel(log);
    channel.printText(letters(255), Separator::semicolon);
    EXPECT_EQ(channel.printPosition(), 255);
    channel.printText("B", Separator::semicolon);
    EXPECT_EQ(channel.printPosition(), 0);
    log.written.clear();
    // Shows that the zone is worked out from the wrapped count: 0 calls for 14 blanks, whereas 256
    // would call for 10, since 256 % 14 is 4.
    channel.printText("", Separator::comma);
    EXPECT_EQ(log.written, spaces(14));
}

TEST(LogChannel, ResetStartsAgainAtZero) {
    ByteRecorder log;
    PrintChannel channel(log);
    channel.printText(letters(20), Separator::semicolon);
    // Without the reset, position 20 would give 8 blanks, up to 28; the 14 blanks below show that
    // the zone is counted from the new 0.
    channel.resetPosition();
    EXPECT_EQ(channel.printPosition(), 0);
    log.written.clear();
    channel.printText("", Separator::comma);
    EXPECT_EQ(log.written, spaces(14));
}

// The comma after one letter writes 13 blanks and leaves position 14; the next call goes on from
// there, and the three characters of " 5 " bring it to 17.
TEST(LogChannel, StatementEndingInCommaContinuesLater) {
    ByteRecorder log;
    PrintChannel channel(log);
    channel.printText("X", Separator::comma);
    channel.printSingle(5.0F, Separator::semicolon);
    EXPECT_EQ(log.written, "X" + spaces(13) + " 5 ");
    EXPECT_EQ(channel.printPosition(), 17);
}

struct ConsoleCase {
    const char* name;
    std::string before;  // a text item with semicolon that sets the starting column
    Statement statement;
    std::vector<std::string> rows;  // the screen afterwards
    // Counted from 1, so it is one more than the print position; 41 stands for a full row with its
    // wrap pending.
    int column;                     // the cursor column afterwards
};

// An item that would run past position 40 goes to a new row first, unless the position is 0. At 38
// the three characters of " 1 " would reach 41, so they move; at 37 they reach 40 and stay. The
// seven of "-32768 " move from 34 for the same reason. A comma at 0 or 13 fills up to position 14,
// while at 14, 27 and 40 it starts a new row instead of filling a further zone.
TEST(ConsoleChannel, FitRuleZonesAndLineEnds) {
    const ConsoleCase cases[] = {
        {"number that does not fit at 38",
         letters(38),
         [](PrintChannel& c) { c.printSingle(1.0F, Separator::semicolon); },
         {letters(38), " 1 "},
         4},
        {"number that fits at 37",
         letters(37),
         [](PrintChannel& c) { c.printSingle(1.0F, Separator::semicolon); },
         {letters(37) + " 1 "},
         41},
        {"text that exactly fills the row",
         letters(30),
         [](PrintChannel& c) { c.printText(letters(10), Separator::semicolon); },
         {letters(40)},
         41},
        {"text after a pending wrap takes one new row",
         letters(40),
         [](PrintChannel& c) { c.printText("B", Separator::semicolon); },
         {letters(40), "B"},
         2},
        {"long text at 0 is wrapped by the screen",
         "",
         [](PrintChannel& c) { c.printText(letters(52), Separator::semicolon); },
         {letters(40), letters(12)},
         13},
        {"long text not at 0 starts a new row",
         "ab",
         [](PrintChannel& c) { c.printText(letters(52), Separator::semicolon); },
         {"ab", letters(40), letters(12)},
         13},
        {"comma at 0 writes a zone of spaces",
         "",
         [](PrintChannel& c) { c.printText("", Separator::comma); },
         {spaces(14)},
         15},
        {"comma at 13",
         letters(13),
         [](PrintChannel& c) { c.printText("", Separator::comma); },
         {letters(13) + " "},
         15},
        {"comma at 14 starts a new row",
         letters(14),
         [](PrintChannel& c) { c.printText("", Separator::comma); },
         {letters(14), ""},
         1},
        {"comma at 27 starts a new row",
         letters(27),
         [](PrintChannel& c) { c.printText("", Separator::comma); },
         {letters(27), ""},
         1},
        {"comma at a pending wrap takes one new row",
         letters(40),
         [](PrintChannel& c) { c.printText("", Separator::comma); },
         {letters(40), ""},
         1},
        {"line end",
         "abc",
         [](PrintChannel& c) { c.printText("d", Separator::lineEnd); },
         {"abcd", ""},
         1},
        {"position after a CR inside the text",
         "",
         [](PrintChannel& c) { c.printText("xyz\rAB", Separator::comma); },
         {"xyz", "AB" + spaces(12)},
         15},
        {"position after a tab",
         "",
         [](PrintChannel& c) { c.printText("A\t", Separator::comma); },
         {"A" + spaces(13)},
         15},
        {"fit rule counts the number's trailing blank",
         letters(34),
         [](PrintChannel& c) { c.printInteger(-32768, Separator::semicolon); },
         {letters(34), "-32768 "},
         8},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ScreenModel screen;
        PrintChannel channel(screen);
        channel.printText(testCase.before, Separator::semicolon);
        testCase.statement(channel);
        EXPECT_EQ(screen.rows, testCase.rows);
        EXPECT_EQ(screen.column(), testCase.column);
        // Holds at a pending wrap too: column 41 must read as position 40, not 0.
        EXPECT_EQ(channel.printPosition(), testCase.column - 1);
    }
}

TEST(ConsoleChannel, LineEndIsALoneCarriageReturn) {
    ScreenModel screen;
    PrintChannel channel(screen);
    channel.printText("A", Separator::lineEnd);
    channel.printText(letters(14), Separator::comma);
    // Compares the raw text because the model treats CR and LF alike, so the rows could not tell
    // which was sent. The second CR comes from the comma at position 14.
    EXPECT_EQ(screen.written, "A\r" + letters(14) + "\r");
}

TEST(ConsoleChannel, StatementEndingInCommaContinuesLater) {
    ScreenModel screen;
    PrintChannel channel(screen);
    channel.printText("Count", Separator::comma);
    channel.printSingle(12.0F, Separator::lineEnd);
    EXPECT_EQ(screen.rows, (std::vector<std::string>{"Count" + spaces(9) + " 12 ", ""}));
}

TEST(ConsoleChannel, ResetLeavesThePositionToTheConsole) {
    ScreenModel screen;
    PrintChannel channel(screen);
    channel.printText(letters(5), Separator::semicolon);
    // Unlike on the log, nothing goes back to 0 here: the position is still the screen's column 6
    // less one.
    channel.resetPosition();
    EXPECT_EQ(channel.printPosition(), 5);
}

}  // namespace
}  // namespace dmm
