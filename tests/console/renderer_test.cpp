/*
 * Checks the renderer by replaying its output: the bytes it returns are fed to a picture of a
 * terminal, whose cells, cursor and bells are then compared with the screen model. A renderer
 * remembers what it has sent, so successive results hold differences and must reach the same
 * picture in order. A new, blank picture needs a full repaint, which comes from a fresh renderer,
 * a changed size or a call to invalidate(). The random test sets differences and full repaints
 * against each other after each step; the others pin down single properties.
 */
#include "console/renderer.h"

#include <gtest/gtest.h>

#include <ostream>

#include <iostream>
#include <random>
#include <string>

#include "console/glyphs.h"
#include "console/screen.h"
#include "terminal_picture.h"

namespace dmm {
namespace {

using testing::TerminalPicture;

// The picture shows the model's glyph in every cell that fits on the terminal.
void expectPictureShows(const TerminalPicture& picture, const Screen& screen, TerminalSize size) {
    // The smaller of both sizes bounds the loops: a 12 x 30 terminal shows a part of the 25 x 40
    // screen, and a 50 x 132 one has cells outside it that are not looked at.
    for (int row = 1; row <= std::min(size.rows, Screen::rows); ++row) {
        for (int column = 1; column <= std::min(size.columns, Screen::columns); ++column) {
            ASSERT_EQ(picture.cell(row, column), glyphBytes(screen.cell(row, column)))
                << "row " << row << " column " << column;
        }
    }
}

void expectCursorShown(const TerminalPicture& picture, const Screen& screen) {
    EXPECT_TRUE(picture.cursorVisible);
    EXPECT_EQ(picture.cursorRow, screen.row());
    // The model's column is 41 while a wrap is pending; the terminal's cursor then stays on column
    // 40.
    EXPECT_EQ(picture.cursorColumn, std::min(screen.column(), Screen::columns));
}

std::string randomBytes(std::mt19937& random, std::size_t count) {
    // Draws int since the distribution is not defined for char types. The full range lets control
    // codes reach the screen too, so random text also clears, scrolls and moves the cursor.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) {
        bytes += static_cast<char>(byte(random));
    }
    return bytes;
}

struct DiffCase {
    unsigned seed;
    TerminalSize size;

    // Names the case in test listings (the default would print its bytes).
    friend void PrintTo(const DiffCase& c, std::ostream* os) {
        *os << "seed " << c.seed << ", " << c.size.rows << " x " << c.size.columns;
    }
};

class RendererDiffTest : public ::testing::TestWithParam<DiffCase> {};

// After every step, the picture left by the updates so far equals the picture that a fresh
// renderer paints in one go, and both show the model.
TEST_P(RendererDiffTest, UpdatesByDifferenceLeaveTheSamePictureAsAFullRedraw) {
    const DiffCase& c = GetParam();
    std::mt19937 random(c.seed);
    Screen screen;
    Renderer renderer;
    // Lives through all steps like the renderer; leaving out one update would put the two out of
    // step.
    TerminalPicture updated(c.size.rows, c.size.columns);
    std::uniform_int_distribution<int> action(0, 9);
    std::uniform_int_distribution<int> rowOf(1, Screen::rows);
    std::uniform_int_distribution<int> columnOf(1, Screen::columns);
    std::uniform_int_distribution<int> lengthOf(0, 60);
    for (int step = 0; step < 300; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const int what = action(random);
        if (what == 0) {
            screen.placeCursor(rowOf(random), columnOf(random));
        } else if (what == 1 && step % 7 == 0) {
            screen.clear();
        } else {
            screen.write(randomBytes(random, static_cast<std::size_t>(lengthOf(random))));
        }
        const bool showCursor = what % 2 == 0;
        // takeBeeps() sets the count back to 0, so it is called once per step. The fresh renderer
        // below gets 0, and bells are left out of the comparison.
        updated.feed(renderer.render(screen, c.size, showCursor, screen.takeBeeps()));

        Renderer fresh;
        TerminalPicture redrawn(c.size.rows, c.size.columns);
        redrawn.feed(fresh.render(screen, c.size, showCursor, 0));
        ASSERT_TRUE(updated.sameCells(redrawn));
        ASSERT_TRUE(updated.violations.empty()) << updated.violations.front();
        ASSERT_EQ(updated.cursorVisible, redrawn.cursorVisible);
        // The column is limited first, as in the helper: with a pending wrap, 41 counts as 40,
        // which still fits a terminal 40 wide but not one 30 wide.
        const bool cursorFits = screen.row() <= c.size.rows &&
                                std::min(screen.column(), Screen::columns) <= c.size.columns;
        if (showCursor && cursorFits) {
            expectCursorShown(updated, screen);
        } else {
            EXPECT_FALSE(updated.cursorVisible);
        }
        expectPictureShows(updated, screen, c.size);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RendererDiffTest,
                         ::testing::Values(DiffCase{1, {25, 80}}, DiffCase{2, {24, 80}},
                                           DiffCase{3, {25, 40}}, DiffCase{4, {12, 30}},
                                           DiffCase{5, {50, 132}}));

TEST(RendererTest, HostileCellContentNeverReachesTheTerminalAsControlBytes) {
    Screen screen;
    for (int code = 0; code < 256; ++code) {
        screen.writeGlyph(static_cast<std::uint8_t>(code));
    }
    // Adds whole control sequences as glyphs. The literal is split after \x9b because the digits 3
    // and 1 would otherwise be read as part of the hexadecimal escape.
    for (const char byte : std::string("\x1b[2J\x1b]0;owned\x07\x1bP+q\x1b\\\x9b"
                                       "31m\x90\x9d\x9c")) {
        screen.writeGlyph(static_cast<std::uint8_t>(byte));
    }
    Renderer renderer;
    const std::string bytes = renderer.render(screen, {25, 80}, false, 0);
    TerminalPicture picture(25, 80);
    picture.feed(bytes);
    EXPECT_TRUE(picture.violations.empty()) << picture.violations.front();
    EXPECT_EQ(picture.bells, 0);
    // Only these two openings are searched for, because the renderer sends "\x1b[" itself.
    EXPECT_EQ(bytes.find("\x1b]"), std::string::npos);
    EXPECT_EQ(bytes.find("\x1bP"), std::string::npos);
    expectPictureShows(picture, screen, {25, 80});
}

TEST(RendererTest, EveryGlyphIsOnePrintableCharacter) {
    for (int code = 0; code < 256; ++code) {
        SCOPED_TRACE("code " + std::to_string(code));
        // Two cells wide so that the cursor has room to move: column 2 afterwards shows that the
        // glyph took one cell, however many bytes it has.
        TerminalPicture picture(1, 2);
        const std::string_view bytes = glyphBytes(static_cast<std::uint8_t>(code));
        picture.feed(bytes);
        EXPECT_TRUE(picture.violations.empty());
        EXPECT_EQ(picture.cell(1, 1), bytes);
        EXPECT_EQ(picture.cursorColumn, 2);
        if (code >= 32 && code < 127) {
            EXPECT_EQ(bytes, std::string(1, static_cast<char>(code)));
        }
    }
}

TEST(RendererTest, ASmallTerminalShowsWhatFitsAndNothingPastItsEdge) {
    Screen screen;
    for (int row = 1; row <= Screen::rows; ++row) {
        screen.placeCursor(row, 1);
        // Gives the rows different letters, 'B' on row 1 to 'Z' on row 25, so a row painted in the
        // wrong place is noticed.
        screen.write(std::string(Screen::columns, static_cast<char>('A' + row % 26)));
    }
    screen.placeCursor(20, 35);
    const TerminalSize small{10, 20};
    Renderer renderer;
    TerminalPicture picture(small.rows, small.columns);
    picture.feed(renderer.render(screen, small, true, 0));
    EXPECT_TRUE(picture.violations.empty()) << picture.violations.front();
    expectPictureShows(picture, screen, small);
    EXPECT_FALSE(picture.cursorVisible);  // the cursor's cell is off the terminal

    // Grown back: everything is painted afresh, in full.
    const TerminalSize full{25, 80};
    // The picture that receives this starts blank, so a mere difference from the small frame would
    // not be enough to fill it.
    const std::string repaint = renderer.render(screen, full, true, 0);
    EXPECT_TRUE(repaint.starts_with("\x1b[0;37;40m"));
    TerminalPicture grown(full.rows, full.columns);
    grown.feed(repaint);
    EXPECT_TRUE(grown.violations.empty()) << grown.violations.front();
    expectPictureShows(grown, screen, full);
    expectCursorShown(grown, screen);
    EXPECT_EQ(grown.attributes, "0;37;40");
}

TEST(RendererTest, NothingChangedSendsNothing) {
    Screen screen;
    screen.write("hello");
    Renderer renderer;
    EXPECT_FALSE(renderer.render(screen, {25, 80}, true, 0).empty());
    // The first result counts as shown as soon as it is returned, even though no picture was fed
    // with it.
    EXPECT_EQ(renderer.render(screen, {25, 80}, true, 0), "");
}

TEST(RendererTest, InvalidateRepaintsEverything) {
    Screen screen;
    screen.write("hello");
    Renderer renderer;
    renderer.render(screen, {25, 80}, false, 0);
    renderer.invalidate();
    TerminalPicture picture(25, 80);
    // Without invalidate() this result would be empty, as in the test above, and the blank picture
    // would not show "hello".
    picture.feed(renderer.render(screen, {25, 80}, false, 0));
    expectPictureShows(picture, screen, {25, 80});
    EXPECT_FALSE(picture.cursorVisible);
}

TEST(RendererTest, BeepsRingTheBellOnceWithTheNextFrame) {
    Screen screen;
    Renderer renderer;
    renderer.render(screen, {25, 80}, false, 0);
    TerminalPicture picture(25, 80);
    picture.feed(renderer.render(screen, {25, 80}, false, 3));
    EXPECT_EQ(picture.bells, 1);
    EXPECT_EQ(renderer.render(screen, {25, 80}, false, 0), "");
}

TEST(RendererTest, TheCursorFollowsTheScreenOnlyWhileShown) {
    Screen screen;
    Renderer renderer;
    TerminalPicture picture(25, 80);
    screen.write(std::string(40, 'x'));  // a wrap pending at column 41
    picture.feed(renderer.render(screen, {25, 80}, true, 0));
    expectCursorShown(picture, screen);
    EXPECT_EQ(picture.cursorColumn, 40);
    picture.feed(renderer.render(screen, {25, 80}, false, 0));
    EXPECT_FALSE(picture.cursorVisible);
}

// A reading on the status screen: the time (8 cells of row 6), the count (2 of row 7) and
// the reply (14 of row 9) change.
TEST(RendererTest, AStatusScreenUpdateSendsOnlyItsChangedCells) {
    Screen screen;
    // Forty characters leave a wrap pending, which the first of the four CRs uses up. The next
    // text therefore starts on row 5, and the labels to be filled in stand on rows 6, 7 and 9.
    screen.write(" Press 'Q' at any time to halt readings.\r\r\r\r");
    screen.write("Readings started  :12:00:00\rLast reading at   :\rReadings taken    :\r\r");
    screen.write("Last reading:\r\r\r");
    Renderer renderer;
    const std::string full = renderer.render(screen, {25, 80}, false, 0);
    TerminalPicture picture(25, 80);
    picture.feed(full);
    screen.placeCursor(6, 20);
    screen.write("12:00:01");
    screen.placeCursor(7, 21);
    screen.write("12");
    screen.placeCursor(9, 20);
    screen.write("DC  +0.0012  V");
    const std::string update = renderer.render(screen, {25, 80}, false, 0);
    picture.feed(update);
    expectPictureShows(picture, screen, {25, 80});
    EXPECT_LT(update.size(), full.size());
    std::cout << "status screen: full repaint " << full.size() << " bytes, one reading "
              << update.size() << " bytes for 24 changed cells\n";
}

}  // namespace
}  // namespace dmm
