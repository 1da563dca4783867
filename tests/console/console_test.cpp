#include "console/console.h"

#include <gtest/gtest.h>

#include <ostream>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "console/key_decoder.h"
#include "fault/failure.h"
#include "support/blank_text.h"
#include "support/fake_terminal.h"
#include "support/scripted_waiter.h"
#include "terminal_picture.h"

namespace dmm {
namespace {

using namespace std::chrono_literals;
using testing::FakeTerminal;
using testing::ScriptedWaiter;
using testing::TerminalPicture;

using testing::padded;

// What the terminal sends for the editing keys.
const std::string left = "\x1b[D";
const std::string home = "\x1bOH";
const std::string del = "\x1b[3~";
const std::string insertKey = "\x1b[2~";

// One step of the world while the console waits: bytes typed after `took`.
struct Step {
    std::string typed;
    Duration took = 1ms;
    bool inputEnds = false;
};

class ConsoleTest : public ::testing::Test {
protected:
    ConsoleTest() {
        waiter_.setAdvance([this](std::optional<Duration> allowed) { return advance(allowed); });
        console_.open();
    }

    std::optional<Duration> advance(std::optional<Duration> allowed) {
        picture_.feed(std::exchange(terminal_.output, {}));
        cursorShownAtWaits_.push_back(picture_.cursorVisible);
        if (steps_.empty()) {
            return std::nullopt;
        }
        Step step = steps_.front();
        if (allowed && step.took > *allowed) {
            terminal_.clock += *allowed;
            steps_.front().took -= *allowed;
            return *allowed;
        }
        steps_.pop_front();
        terminal_.clock += step.took;
        terminal_.input += step.typed;
        terminal_.endOfInput = terminal_.endOfInput || step.inputEnds;
        return step.took;
    }

    void type(std::string typed, Duration took = 1ms) {
        steps_.push_back({std::move(typed), took});
    }
    void endInput() { steps_.push_back({"", 1ms, true}); }

    void drawn() {
        console_.refresh();
        picture_.feed(std::exchange(terminal_.output, {}));
    }

    std::string expectFailure(const std::function<void()>& action, FailureKind kind) {
        try {
            action();
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind(), kind);
            return failure.location();
        }
        ADD_FAILURE() << "no failure raised";
        return {};
    }

    FakeTerminal terminal_;
    ScriptedWaiter waiter_;
    Console console_{terminal_, waiter_};
    // Wired as the program wires it.
    WaitActions drawing_{waiter_, [this] { console_.refresh(); },
                         [this] { console_.terminalResized(); }};
    TerminalPicture picture_{25, 80};
    std::deque<Step> steps_;
    std::vector<bool> cursorShownAtWaits_;
};

TEST_F(ConsoleTest, OpenDrawsABlankScreenAtOnce) {
    console_.write("stale");
    console_.open();
    picture_.feed(terminal_.output);
    EXPECT_EQ(picture_.attributes, "0;37;40");
    EXPECT_FALSE(picture_.cursorVisible);
    EXPECT_EQ(picture_.cell(1, 1), " ");
    EXPECT_EQ(console_.row(), 1);
    EXPECT_EQ(console_.column(), 1);
    EXPECT_EQ(console_.width(), 40);
}

TEST_F(ConsoleTest, PollKeyNeverWaits) {
    terminal_.input = "1\x1b[A";
    EXPECT_EQ(console_.pollKey(), "1");
    EXPECT_EQ(console_.pollKey(), key::up);
    EXPECT_EQ(console_.pollKey(), "");
    EXPECT_EQ(waiter_.waits(), 0);
}

TEST_F(ConsoleTest, PollKeyGivesALoneEscOnlyAfterItsPause) {
    terminal_.input = "\x1b";
    EXPECT_EQ(console_.pollKey(), "");
    terminal_.clock += 30ms;
    EXPECT_EQ(console_.pollKey(), "");
    terminal_.clock += 20ms;
    EXPECT_EQ(console_.pollKey(), "\x1b");
    EXPECT_EQ(waiter_.waits(), 0);
}

TEST_F(ConsoleTest, WaitKeyDrawsThenWaitsForTheNextKey) {
    console_.write("Please select");
    type("2");
    EXPECT_EQ(console_.waitKey(), "2");
    EXPECT_EQ(picture_.cell(1, 1), "P");
    ASSERT_FALSE(cursorShownAtWaits_.empty());
    EXPECT_FALSE(cursorShownAtWaits_.front());  // not echoed, cursor hidden
    EXPECT_EQ(console_.rowText(1), padded("Please select"));
}

TEST_F(ConsoleTest, WaitKeyResolvesALoneEscAndJoinsASplitSequence) {
    type("\x1b");
    EXPECT_EQ(console_.waitKey(), "\x1b");  // nothing more came within the pause

    type("\x1b", 1ms);
    type("[", 10ms);
    type("3~", 10ms);
    EXPECT_EQ(console_.waitKey(), key::del);
}

TEST_F(ConsoleTest, WaitKeyAtTheEndOfInputRaisesInputPastEnd) {
    type("k");
    endInput();
    EXPECT_EQ(console_.waitKey(), "k");  // keys left are still taken
    EXPECT_EQ(expectFailure([&] { console_.waitKey(); }, FailureKind::inputPastEnd),
              "Console::waitKey");
    EXPECT_EQ(expectFailure([&] { console_.waitKey(); }, FailureKind::inputPastEnd),
              "Console::waitKey");
    EXPECT_EQ(console_.pollKey(), "");
}

TEST_F(ConsoleTest, InputThatEndsDuringAWaitRaisesInsteadOfWaitingForever) {
    type("\x1b[");  // never finished
    endInput();
    EXPECT_EQ(expectFailure([&] { console_.waitKey(); }, FailureKind::inputPastEnd),
              "Console::waitKey");
}

TEST_F(ConsoleTest, DiscardTypeAheadDropsWaitingKeysAndTheOnesNotYetRead) {
    terminal_.input = "abc";
    console_.pollKey();
    terminal_.input = "def";
    console_.discardTypeAhead();
    EXPECT_EQ(console_.pollKey(), "");
}

TEST_F(ConsoleTest, InputLineEchoesAndReturnsTheItem) {
    console_.write("Name");
    type("  Jo");
    type("e  \r");
    EXPECT_EQ(console_.inputLine("Name"), "Joe");
    EXPECT_EQ(console_.rowText(1), padded("NameName?   Joe  "));
    EXPECT_EQ(console_.row(), 2);
    EXPECT_EQ(console_.column(), 1);
    ASSERT_FALSE(cursorShownAtWaits_.empty());
    EXPECT_TRUE(cursorShownAtWaits_.back());
    drawn();
    EXPECT_FALSE(picture_.cursorVisible);
}

TEST_F(ConsoleTest, TheCursorStandsAtTheEditPointWhileTheLineWaits) {
    type("abc");
    type(left);
    type(left);
    type("\r");
    console_.inputLine("");
    // At the last wait the cursor was shown under the "b" of "? abc".
    EXPECT_TRUE(cursorShownAtWaits_.back());
    EXPECT_EQ(picture_.cursorRow, 1);
    EXPECT_EQ(picture_.cursorColumn, 4);
}

struct LineCase {
    const char* name;
    std::vector<std::string> typed;
    std::string item;
    std::vector<std::string> rows;  // rows 1.. after the input

    // Names the case in test listings (the default would print its bytes).
    friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
};

class ConsoleLineTest : public ConsoleTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ConsoleLineTest, EditsAndAsksAgain) {
    const LineCase& c = GetParam();
    for (const std::string& typed : c.typed) {
        // An empty step is a pause long enough to end an Esc.
        type(typed, typed.empty() ? 100ms : 1ms);
    }
    EXPECT_EQ(console_.inputLine(""), c.item);
    for (std::size_t row = 0; row < c.rows.size(); ++row) {
        SCOPED_TRACE("row " + std::to_string(row + 1));
        EXPECT_EQ(console_.rowText(static_cast<int>(row) + 1), padded(c.rows[row]));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ConsoleLineTest,
    ::testing::Values(
        LineCase{"Plain", {"hello\r"}, "hello", {"? hello", ""}},
        LineCase{"EmptyLine", {"\r"}, "", {"?", ""}},
        LineCase{"BackspaceErasesOnScreen", {"abcd\b\b", "x\r"}, "abx", {"? abx", ""}},
        LineCase{"DeleteInTheMiddleShiftsTheRest",
                 {"abcd", left, left, del, "\r"},
                 "abd",
                 {"? abd", ""}},
        LineCase{"InsertPushesTheRest", {"ac", left, insertKey, "b\r"}, "abc", {"? abc"}},
        LineCase{"OverwriteReplaces", {"abc", home, "X\r"}, "Xbc", {"? Xbc"}},
        LineCase{"EscErasesTheShownText", {"abcdef\x1b", "", "z\r"}, "z", {"? z"}},
        LineCase{"QuotedItem", {"\"a, b\"\r"}, "a, b", {"? \"a, b\""}},
        LineCase{
            "RedoFromStart", {"a,b\r", "ok\r"}, "ok", {"? a,b", "", "Redo from start", "? ok", ""}},
        LineCase{"LongLineWraps",
                 {std::string(45, 'x') + "\r"},
                 std::string(45, 'x'),
                 {"? " + std::string(38, 'x'), std::string(7, 'x'), ""}},
        LineCase{"EditingAcrossTheWrap",
                 {std::string(40, 'x'), home, del, "\r"},
                 std::string(39, 'x'),
                 {"? " + std::string(38, 'x'), "x", ""}}),
    [](const ::testing::TestParamInfo<LineCase>& param) { return param.param.name; });

TEST_F(ConsoleTest, APromptThatFillsItsRowPutsTheTextOnTheNextRow) {
    const std::string prompt(38, 'p');  // with "? " exactly 40 columns
    for (const int startRow : {1, 24}) {
        SCOPED_TRACE("row " + std::to_string(startRow));
        console_.clear();
        console_.placeCursor(startRow, 1);
        type("abc");
        type("\b\r");
        EXPECT_EQ(console_.inputLine(prompt), "ab");
        // The Enter's line end leaves the cursor below the text (scrolling once more on 24).
        EXPECT_EQ(console_.row(), std::min(startRow + 2, 24));
        const int textRow = console_.row() - 1;
        EXPECT_EQ(console_.rowText(textRow - 1), prompt + "? ");
        EXPECT_EQ(console_.rowText(textRow), padded("ab"));
    }
}

TEST_F(ConsoleTest, InputLineHoldsAtMost255CharactersAndBeepsForMore) {
    type(std::string(256, 'y'));
    type("\r");
    EXPECT_EQ(console_.inputLine(""), std::string(255, 'y'));
    drawn();
    EXPECT_EQ(picture_.bells, 1);
    // "? " and 255 characters: 257 cells, six full rows and 17 on the seventh.
    EXPECT_EQ(console_.rowText(7), padded(std::string(17, 'y')));
    EXPECT_EQ(console_.row(), 8);
}

TEST_F(ConsoleTest, InputLineFollowsTextThatScrollsTheWindow) {
    console_.placeCursor(24, 1);
    type(std::string(50, 'a'));
    type(home);
    type(del);
    type("\r");
    EXPECT_EQ(console_.inputLine(""), std::string(49, 'a'));
    EXPECT_EQ(console_.rowText(22), padded("? " + std::string(38, 'a')));
    EXPECT_EQ(console_.rowText(23), padded(std::string(11, 'a')));
    EXPECT_EQ(console_.rowText(24), padded(""));
    EXPECT_EQ(console_.row(), 24);
}

TEST_F(ConsoleTest, CtrlCAtTheInputLineEndsTheProgramAfterAKey) {
    type("ab\x03");
    type("k");
    try {
        console_.inputLine("");
        ADD_FAILURE() << "inputLine returned";
    } catch (const ProgramEnd& end) {
        EXPECT_EQ(end.exitStatus(), 130);
    }
    EXPECT_EQ(console_.rowText(1), padded("? ab*Break*"));
    EXPECT_EQ(console_.rowText(2), padded("Press any key to return to system"));
    EXPECT_TRUE(steps_.empty());  // the key after the break was waited for
}

TEST_F(ConsoleTest, CtrlCEndsTheProgramEvenWhenNoKeyCanFollow) {
    type("\x03");
    endInput();
    EXPECT_THROW(console_.inputLine(""), ProgramEnd);
}

TEST_F(ConsoleTest, InputLineAtTheEndOfInputRaisesInputPastEnd) {
    type("half a line");
    endInput();
    EXPECT_EQ(expectFailure([&] { console_.inputLine(""); }, FailureKind::inputPastEnd),
              "Console::inputLine");
}

TEST_F(ConsoleTest, AResizeRepaintsEverything) {
    drawn();
    console_.write("x");
    drawn();
    waiter_.resize();
    console_.refresh();
    EXPECT_TRUE(terminal_.output.starts_with("\x1b[0;37;40m"));
}

TEST_F(ConsoleTest, ASmallerTerminalIsRepaintedWithinItsEdges) {
    console_.placeCursor(1, 1);
    console_.write(std::string(40, 'w'));
    drawn();
    terminal_.terminalSize = {10, 20};
    waiter_.resize();  // the terminal tells of a new size with a signal
    TerminalPicture small(10, 20);
    console_.refresh();
    small.feed(terminal_.output);
    EXPECT_TRUE(small.violations.empty()) << small.violations.front();
    EXPECT_EQ(small.cell(1, 20), "w");
}

TEST_F(ConsoleTest, ADisplayThatMissedAFrameGetsAFullRepaint) {
    drawn();
    terminal_.displayTakesOutput = false;
    console_.write("lost");
    console_.refresh();
    terminal_.displayTakesOutput = true;
    console_.refresh();
    TerminalPicture fresh(25, 80);
    fresh.feed(terminal_.output);
    EXPECT_EQ(fresh.cell(1, 1), "l");
    EXPECT_TRUE(terminal_.output.starts_with("\x1b[0;37;40m"));
}

TEST_F(ConsoleTest, BeepAndBellCodesRingWithTheNextDrawing) {
    drawn();
    console_.beep();
    drawn();
    EXPECT_EQ(picture_.bells, 1);
    console_.write("\a");
    drawn();
    EXPECT_EQ(picture_.bells, 2);
    drawn();
    EXPECT_EQ(picture_.bells, 2);
}

TEST_F(ConsoleTest, InteractiveOnlyWhenBothEndsAreTerminals) {
    struct Ends {
        bool input;
        bool output;
    };
    for (const Ends ends :
         {Ends{true, true}, Ends{true, false}, Ends{false, true}, Ends{false, false}}) {
        terminal_.inputTerminal = ends.input;
        terminal_.outputTerminal = ends.output;
        EXPECT_EQ(console_.interactive(), ends.input && ends.output);
    }
}

TEST_F(ConsoleTest, RowTextAndPlaceCursorRefuseRowsOffTheScreen) {
    EXPECT_EQ(expectFailure([&] { console_.rowText(26); }, FailureKind::illegalFunctionCall),
              "Console::rowText");
    EXPECT_EQ(expectFailure([&] { console_.placeCursor(1, 41); }, FailureKind::illegalFunctionCall),
              "Console::placeCursor");
}

}  // namespace
}  // namespace dmm
