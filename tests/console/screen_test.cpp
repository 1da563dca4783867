/*
 * Pins down how text, control codes and cursor moves change a screen of 25 rows and 40 columns.
 * The table cases write at a given cursor position, then read back rows padded to full width and
 * the cursor. Rows 1 to 24 form a window that scrolls when a line end or a wrap leaves its bottom;
 * row 25 stays outside it and is overwritten in place. A column of 41 means that the row is full
 * and the wrap waits for the next character. Beeps are counted apart from the text and handed over
 * once.
 */
#include "console/screen.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "fault/failure.h"
#include "support/blank_text.h"

namespace dmm {
namespace {

using testing::padded;

struct RowExpectation {
    int row;
    // An empty text requires a blank row; rows that a case does not list are not checked.
    std::string text;  // padded with blanks to 40
};

struct WritingCase {
    const char* name;
    int startRow;
    // Set by placeCursor(), which refuses 41, so cases that need a pending wrap write forty
    // characters first.
    int startColumn;
    std::string written;
    std::vector<RowExpectation> rows;
    int cursorRow;
    int cursorColumn;

    // Names the case in test listings (the default would print its bytes).
    friend void PrintTo(const WritingCase& c, std::ostream* os) { *os << c.name; }
};

const std::string fortyCharacters = " Press 'Q' at any time to halt readings.";
// 40 + 12 characters: the first forty end with the blank after "entering", leaving "a 1 or 2 now"
// for the next row and the cursor at column 13.
const std::string fiftyTwoCharacters = "Please select your COM port by entering a 1 or 2 now";

class ScreenWritingTest : public ::testing::TestWithParam<WritingCase> {};

// Tab stops lie at columns 1, 9, 17 and so on. "a\tb\tc" puts b at 9 and c at 17 and leaves column
// 18. From column 40 a tab writes one blank and halts at 41; from 41 it wraps first and ends at
// column 9 of the next row.
TEST_P(ScreenWritingTest, FollowsTheWritingRules) {
    const WritingCase& c = GetParam();
    Screen screen;
    screen.placeCursor(c.startRow, c.startColumn);
    screen.write(c.written);
    for (const RowExpectation& expected : c.rows) {
        SCOPED_TRACE("row " + std::to_string(expected.row));
        EXPECT_EQ(screen.rowText(expected.row), padded(expected.text));
    }
    EXPECT_EQ(screen.row(), c.cursorRow);
    EXPECT_EQ(screen.column(), c.cursorColumn);
}

// Cursor codes write nothing and cross row ends: \x1c from column 40 goes to column 1 of the next
// row, \x1d goes back. They stop at the window's corners, and \x1e leads from row 25 into it. On
// row 25 a line end only returns to column 1, so "next" over "status" leaves "nextus". Some
// literals are split because a following a, b or c would extend the hexadecimal escape. The last
// argument makes the name part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rules, ScreenWritingTest,
    ::testing::Values(
        WritingCase{"FortyCharactersAndLineEndFillOneRow",
                    1,
                    1,
                    fortyCharacters + "\r",
                    {{1, fortyCharacters}, {2, ""}},
                    2,
                    1},
        WritingCase{"FortyCharactersLeaveAPendingWrap",
                    1,
                    1,
                    fortyCharacters,
                    {{1, fortyCharacters}, {2, ""}},
                    1,
                    41},
        WritingCase{"FiftyTwoCharactersLeaveTwelveOnTheNextRow",
                    1,
                    1,
                    fiftyTwoCharacters,
                    {{1, "Please select your COM port by entering "}, {2, "a 1 or 2 now"}},
                    2,
                    13},
        WritingCase{"LineEndInsideTextMovesTheRestDown",
                    9,
                    20,
                    "12.34\r56 VDC",
                    {{9, std::string(19, ' ') + "12.34"}, {10, "56 VDC"}},
                    10,
                    7},
        WritingCase{"LineFeedActsAsLineEnd", 3, 5, "ab\ncd", {{3, "    ab"}, {4, "cd"}}, 4, 3},
        WritingCase{"TabGoesToTheNextStop", 1, 1, "a\tb\tc", {{1, "a       b       c"}}, 1, 18},
        WritingCase{"TabAtAStopWritesEightBlanks", 1, 9, "\tx", {{1, "                x"}}, 1, 18},
        WritingCase{"TabFromColumnFortyStopsAtTheWrap", 1, 40, "\tx", {{1, ""}, {2, "x"}}, 2, 2},
        WritingCase{"TabAtThePendingWrapFillsTheNextRowToNine",
                    1,
                    1,
                    fortyCharacters + "\tx",
                    {{1, fortyCharacters}, {2, "        x"}},
                    2,
                    10},
        WritingCase{"VerticalTabGoesHome",
                    5,
                    5,
                    "ab\x0b"
                    "c",
                    {{1, "c"}, {5, "    ab"}},
                    1,
                    2},
        WritingCase{"FormFeedClears",
                    5,
                    5,
                    "ab\x0c"
                    "c",
                    {{1, "c"}, {5, ""}},
                    1,
                    2},
        WritingCase{"BellWritesNothing", 2, 2, "a\ab", {{2, " ab"}}, 2, 4},
        WritingCase{"RightAcrossTheRowEnd",
                    1,
                    40,
                    "\x1c"
                    "x",
                    {{1, ""}, {2, "x"}},
                    2,
                    2},
        WritingCase{"LeftAcrossTheRowStart",
                    2,
                    1,
                    "\x1d"
                    "x",
                    {{1, std::string(39, ' ') + "x"}, {2, ""}},
                    1,
                    41},
        WritingCase{"UpAndDownInsideTheWindow",
                    1,
                    3,
                    "\x1e"
                    "a\x1f\x1f"
                    "b",
                    {{1, "  a"}, {3, "   b"}},
                    3,
                    5},
        WritingCase{"DownStopsAtRowTwentyFour",
                    24,
                    1,
                    "\x1f"
                    "a",
                    {{24, "a"}, {25, ""}},
                    24,
                    2},
        WritingCase{"LeftStopsAtTheTopLeftCorner",
                    1,
                    1,
                    "\x1d"
                    "a",
                    {{1, "a"}},
                    1,
                    2},
        WritingCase{"RightStopsAtTheWindowEnd", 24, 40, "\x1c", {{24, ""}}, 24, 40},
        WritingCase{"ControlCodesWithoutRuleAreGlyphs",
                    1,
                    1,
                    std::string("\x01\x08\x1b\x7f\xff", 5),
                    {{1, "\x01\x08\x1b\x7f\xff"}},
                    1,
                    6},
        WritingCase{"LineEndOnRowTwentyFourScrolls",
                    24,
                    1,
                    "last\rnew",
                    {{23, "last"}, {24, "new"}, {25, ""}},
                    24,
                    4},
        WritingCase{"WrapOnRowTwentyFourScrolls",
                    24,
                    39,
                    "abcd",
                    {{23, std::string(38, ' ') + "ab"}, {24, "cd"}},
                    24,
                    3},
        WritingCase{
            "RowTwentyFiveNeverScrolls", 25, 1, "status\rnext", {{24, ""}, {25, "nextus"}}, 25, 5},
        WritingCase{"WrapOnRowTwentyFiveStaysOnIt",
                    25,
                    39,
                    "abcd",
                    {{24, ""}, {25, "cd" + std::string(36, ' ') + "ab"}},
                    25,
                    3},
        WritingCase{"UpFromRowTwentyFiveEntersTheWindow",
                    25,
                    1,
                    "\x1e"
                    "a",
                    {{24, "a"}},
                    24,
                    2}),
    [](const ::testing::TestParamInfo<WritingCase>& param) { return param.param.name; });

TEST(ScreenTest, ScrollingMovesTheWindowAndKeepsRowTwentyFive) {
    Screen screen;
    screen.placeCursor(25, 1);
    screen.write("status row");
    screen.placeCursor(1, 1);
    // The first 23 line ends only move down; the one after "row 24" scrolls once, so row 1 then
    // holds "row 2", row 23 holds "row 24" and row 24 is blank.
    for (int row = 1; row <= 24; ++row) {
        screen.write("row " + std::to_string(row) + "\r");
    }
    EXPECT_EQ(screen.scrollCount(), 1);
    EXPECT_EQ(screen.rowText(1), padded("row 2"));
    EXPECT_EQ(screen.rowText(23), padded("row 24"));
    EXPECT_EQ(screen.rowText(24), padded(""));
    EXPECT_EQ(screen.rowText(25), padded("status row"));
    EXPECT_EQ(screen.row(), 24);
    EXPECT_EQ(screen.column(), 1);
}

TEST(ScreenTest, BeepsAreCountedUntilTaken) {
    Screen screen;
    screen.write("\a\a");
    // Two bells give 2, and taking them sets the count to 0, so a caller must use the result or
    // lose the beeps.
    EXPECT_EQ(screen.takeBeeps(), 2);
    EXPECT_EQ(screen.takeBeeps(), 0);
}

TEST(ScreenTest, ClearBlanksAllRowsAndGoesHome) {
    Screen screen;
    // Marks the last cell of row 25, which scrolling leaves alone but clear() must blank.
    screen.placeCursor(25, 40);
    screen.write("x");
    screen.placeCursor(3, 3);
    screen.write("y");
    screen.clear();
    for (int row = 1; row <= Screen::rows; ++row) {
        EXPECT_EQ(screen.rowText(row), padded("")) << "row " << row;
    }
    EXPECT_EQ(screen.row(), 1);
    EXPECT_EQ(screen.column(), 1);
}

TEST(ScreenTest, PlaceCursorRefusesPositionsOffTheScreen) {
    struct Position {
        int row;
        int column;
    };
    // The first four positions each lie one step outside a single bound. Column 41 is refused here
    // although column() reports it while a wrap is pending.
    for (const Position position :
         {Position{0, 1}, Position{26, 1}, Position{1, 0}, Position{1, 41}, Position{-1, -1}}) {
        SCOPED_TRACE(std::to_string(position.row) + "," + std::to_string(position.column));
        Screen screen;
        // Away from the home position, so a refused call that still went home or moved one
        // coordinate would show below.
        screen.placeCursor(2, 2);
        try {
            screen.placeCursor(position.row, position.column);
            ADD_FAILURE() << "accepted";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind(), FailureKind::illegalFunctionCall);
            // The location names Console although the call is made on a Screen, so changing that
            // text breaks this check.
            EXPECT_EQ(failure.location(), "Console::placeCursor");
        }
        EXPECT_EQ(screen.row(), 2);
        EXPECT_EQ(screen.column(), 2);
    }
    Screen screen;
    screen.placeCursor(25, 40);
    EXPECT_EQ(screen.row(), 25);
    EXPECT_EQ(screen.column(), 40);
}

}  // namespace
}  // namespace dmm
