/*
 * Runs a Console against a fake terminal and a scripted waiter, and checks the rows it keeps, the
 * bytes it sends (parsed into a picture of the display) and the failures it raises. In the first
 * fixture a test queues steps of typed bytes, and a callback the waiter is given hands them to the
 * terminal as its waits use up the time before them. The second fixture lets waits run out their
 * limit instead and stamps drawings with the clock, so that frame timing can be checked. In both,
 * output is moved out of the terminal as it is fed to the picture, so a later look at the output
 * sees only what was sent since.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <ostream>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "console/console_wiring.h"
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
// This key comes in the ESC O form and the others in the ESC [ form. A hex escape in a literal
// runs on over every hex digit after it, so "\x1b" must not be followed directly by a digit or a
// letter from a to f.
const std::string home = "\x1bOH";
const std::string del = "\x1b[3~";
const std::string insertKey = "\x1b[2~";

// One step of the world while the console waits: bytes typed after `took`.
struct Step {
    std::string typed;
    // Counted from the step before it; a wait with a shorter limit uses up part of it and leaves
    // the rest in the queue.
    Duration took = 1ms;
    bool inputEnds = false;
};

class ConsoleTest : public ::testing::Test {
protected:
    ConsoleTest() {
        waiter_.setAdvance([this](std::optional<Duration> allowed) { return advance(allowed); });
        console_.open();
    }

    // Plays one stretch of time for a blocked wait. If the front step needs longer than the wait
    // allows, only the allowed time passes: a step of 10 ms met by a limit of 4 ms moves the clock
    // by 4, stays queued with 6 left and types nothing yet. A step that needs exactly the limit is
    // delivered. With no steps left it returns nullopt and leaves the clock alone.
    std::optional<Duration> advance(std::optional<Duration> allowed) {
        picture_.feed(std::exchange(terminal_.output, {}));
        // Noted after the output is fed and before the step is applied, so it is what the user
        // sees while the console waits.
        cursorShownAtWaits_.push_back(picture_.cursorVisible);
        if (steps_.empty()) {
            return std::nullopt;
        }
        // A copy, because pop_front() destroys the original; the shortening of a step below has to
        // change the queued one instead.
        Step step = steps_.front();
        if (allowed && step.took > *allowed) {
            terminal_.clock += *allowed;
            steps_.front().took -= *allowed;
            return *allowed;
        }
        steps_.pop_front();
        terminal_.clock += step.took;
        terminal_.input += step.typed;
        // Once the input has ended it stays ended, whatever steps follow.
        terminal_.endOfInput = terminal_.endOfInput || step.inputEnds;
        return step.took;
    }

    void type(std::string typed, Duration took = 1ms) {
        steps_.push_back({std::move(typed), took});
    }
    void endInput() { steps_.push_back({"", 1ms, true}); }

    // For output that no wait follows: draws now and brings the picture up to date, which
    // otherwise happens only in advance(). It also leaves the terminal's output empty for the
    // checks after it.
    void drawn() {
        console_.refresh();
        picture_.feed(std::exchange(terminal_.output, {}));
    }

    // Checks the kind here and returns the location for the caller to compare. An exception that
    // is no Failure passes through and fails the test.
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

    // The order of these members matters: console_ is built from terminal_ and waiter_, and
    // wiring_ from waiter_ and console_, so each must come after what it is given and is destroyed
    // before it.
    FakeTerminal terminal_;
    ScriptedWaiter waiter_;
    Console console_{terminal_, waiter_};
    ConsoleWiring wiring_{waiter_, console_};
    TerminalPicture picture_{25, 80};
    std::deque<Step> steps_;
    std::vector<bool> cursorShownAtWaits_;
};

// The fixture has already opened the console, so this second open must wipe the written text and
// bring the cursor back to the top left.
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
    EXPECT_EQ(waiter_.blocks(), 0);  // no poll waited for the world
}

// The clock is moved by hand, as no wait is made. After 30 ms the Esc may still begin a sequence;
// after 30 + 20 = 50 ms it has become a key of its own.
TEST_F(ConsoleTest, PollKeyGivesALoneEscOnlyAfterItsPause) {
    terminal_.input = "\x1b";
    EXPECT_EQ(console_.pollKey(), "");
    terminal_.clock += 30ms;
    EXPECT_EQ(console_.pollKey(), "");
    terminal_.clock += 20ms;
    EXPECT_EQ(console_.pollKey(), "\x1b");
    EXPECT_EQ(waiter_.blocks(), 0);  // no poll waited for the world
}

TEST_F(ConsoleTest, WaitKeyDrawsThenWaitsForTheNextKey) {
    console_.write("Please select");
    type("2");
    EXPECT_EQ(console_.waitKey(), "2");
    // The picture is fed only from advance() here, so the P proves that the text was sent before
    // the wait blocked.
    EXPECT_EQ(picture_.cell(1, 1), "P");
    ASSERT_FALSE(cursorShownAtWaits_.empty());
    EXPECT_FALSE(cursorShownAtWaits_.front());  // not echoed, cursor hidden
    EXPECT_EQ(console_.rowText(1), padded("Please select"));
}

TEST_F(ConsoleTest, WaitKeyResolvesALoneEscAndJoinsASplitSequence) {
    type("\x1b");
    EXPECT_EQ(console_.waitKey(), "\x1b");  // nothing more came within the pause

    // The parts come 10 ms apart, soon enough after the Esc to be joined into one key.
    type("\x1b", 1ms);
    type("[", 10ms);
    type("3~", 10ms);
    EXPECT_EQ(console_.waitKey(), key::del);
}

// The first poll returns only the "a", and "def" is put into the terminal unread, so the discard
// has to cover both the keys left over and the bytes still to be read.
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
    // The blanks around the item are trimmed from the result but stay on the screen. The row
    // begins with "Name" twice: once from write(), once as the prompt.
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
    // The text starts in column 3 after "? ", so the cursor stands in column 6 after "abc" and two
    // steps left bring it to 4. Nothing is fed after the Enter, so the picture still shows the
    // last wait.
    EXPECT_EQ(picture_.cursorRow, 1);
    EXPECT_EQ(picture_.cursorColumn, 4);
}

struct LineCase {
    const char* name;
    std::vector<std::string> typed;
    std::string item;
    // Only the rows listed are compared; a case may leave out those below.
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

// The screen is 40 columns wide and "? " takes two, so the first row holds 38 characters: 45 wrap
// as 38 and 7, and 40 less the deleted one as 38 and 1. Typing overwrites until the insert key is
// pressed. A comma outside quotes makes the line be asked again; inside quotes it belongs to the
// item, and the quotes are dropped.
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

// Input that ends while the console waits: keys typed before the end are still taken; then
// every wait for a key or a line raises, none waits for ever.
struct EndCase {
    const char* name;
    std::string typed;
    // Keys that waitKey() must still return before the end of the input shows.
    std::vector<std::string> keysFirst;
    bool line;  // inputLine, else waitKey
    const char* location;

    friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class ConsoleInputEndTest : public ConsoleTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ConsoleInputEndTest, RaisesInputPastEndAtEveryWait) {
    const EndCase& c = GetParam();
    type(c.typed);
    endInput();
    for (const std::string& key : c.keysFirst) {
        EXPECT_EQ(console_.waitKey(), key);
    }
    const auto wait = [&] {
        if (c.line) {
            console_.inputLine("");
        } else {
            console_.waitKey();
        }
    };
    // Asked twice, because the end must not be used up by the first failure; a poll afterwards
    // just finds no key.
    EXPECT_EQ(expectFailure(wait, FailureKind::inputPastEnd), c.location);
    EXPECT_EQ(expectFailure(wait, FailureKind::inputPastEnd), c.location);
    EXPECT_EQ(console_.pollKey(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ConsoleInputEndTest,
    ::testing::Values(EndCase{"KeyThenTheEnd", "k", {"k"}, false, "Console::waitKey"},
                      EndCase{"SequenceNeverFinished", "\x1b[", {}, false, "Console::waitKey"},
                      EndCase{"HalfALine", "half a line", {}, true, "Console::inputLine"}),
    [](const ::testing::TestParamInfo<EndCase>& param) { return param.param.name; });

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
        // From row 1 the prompt stays on row 1, the text is on 2 and the cursor ends on 3. From
        // row 24 the window scrolls twice, so the prompt is on 22, the text on 23 and the cursor
        // on 24.
        const int textRow = console_.row() - 1;
        EXPECT_EQ(console_.rowText(textRow - 1), prompt + "? ");
        EXPECT_EQ(console_.rowText(textRow), padded("ab"));
    }
}

// The 256th character is refused with a single beep, and the Enter after it is still taken.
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

// "? " and 50 characters need 52 cells, so the line wraps and scrolls up one row while it is
// typed. Home and Delete must then find its start on row 23, not on 24 where it began. The Enter
// scrolls once more, which leaves the 49 characters on rows 22 and 23 as 38 and 11.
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
        // 128 plus 2, the number of SIGINT, as a shell reports a program ended by Ctrl-C.
        EXPECT_EQ(end.exitStatus(), 130);
    }
    EXPECT_EQ(console_.rowText(1), padded("? ab*Break*"));
    EXPECT_EQ(console_.rowText(2), padded("Press any key to return to system"));
    EXPECT_TRUE(steps_.empty());  // the key after the break was waited for
}

// The wait for a key after the break meets the end of the input; that must not replace the
// ProgramEnd with an input failure.
TEST_F(ConsoleTest, CtrlCEndsTheProgramEvenWhenNoKeyCanFollow) {
    type("\x03");
    endInput();
    EXPECT_THROW(console_.inputLine(""), ProgramEnd);
}

TEST_F(ConsoleTest, AResizeRepaintsEverything) {
    drawn();
    console_.write("x");
    drawn();
    // The "x" is already on the display, so nothing but the resize gives the refresh a reason to
    // send anything.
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
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(small.violations.empty()) << small.violations.front();
    EXPECT_EQ(small.cell(1, 20), "w");
}

TEST_F(ConsoleTest, ADisplayThatMissedAFrameGetsAFullRepaint) {
    drawn();
    terminal_.displayTakesOutput = false;
    console_.write("lost");
    // This frame is refused. The text does not change before the next refresh, so that one must
    // know by itself that the display is out of date.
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
    // Nothing asked for a bell since the last drawing, so the count must stand still: a request
    // rings once.
    drawn();
    EXPECT_EQ(picture_.bells, 2);
}

TEST_F(ConsoleTest, InteractiveOnlyWhenBothEndsAreTerminals) {
    struct Ends {
        bool input;
        bool output;
        bool interactive;
    };
    for (const Ends ends : {Ends{true, true, true}, Ends{true, false, false},
                            Ends{false, true, false}, Ends{false, false, false}}) {
        terminal_.inputTerminal = ends.input;
        terminal_.outputTerminal = ends.output;
        EXPECT_EQ(console_.interactive(), ends.interactive)
            << "input " << ends.input << ", output " << ends.output;
    }
}

TEST_F(ConsoleTest, RowTextAndPlaceCursorRefuseRowsOffTheScreen) {
    // One past the edge in both cases: the screen has 25 rows and 40 columns.
    EXPECT_EQ(expectFailure([&] { console_.rowText(26); }, FailureKind::illegalFunctionCall),
              "Console::rowText");
    EXPECT_EQ(expectFailure([&] { console_.placeCursor(1, 41); }, FailureKind::illegalFunctionCall),
              "Console::placeCursor");
}

TEST_F(ConsoleTest, PollKeyTakesWhatTheLastWaitCollectedWithoutAPollOfItsOwn) {
    type("q");
    waiter_.pause(5ms);
    // The pause has already taken the "q" from the terminal, so an unchanged read count shows that
    // the poll made no read of its own.
    const int readsAfterTheWait = terminal_.reads;
    EXPECT_EQ(console_.pollKey(), "q");
    EXPECT_EQ(terminal_.reads, readsAfterTheWait);
    // No wait since: the next key poll polls the terminal itself.
    terminal_.input = "w";
    EXPECT_EQ(console_.pollKey(), "w");
    EXPECT_EQ(terminal_.reads, readsAfterTheWait + 1);
}

// The console as the program wires it: drawn by its frame timer, and at once before a wait
// for a key. Every drawing is kept with the time it went out.
class ConsoleFrameTest : public ::testing::Test {
protected:
    struct Frame {
        Duration at;
        std::string count;  // what the terminal shows in the count field afterwards
    };

    ConsoleFrameTest() {
        // The return type is spelled out because the two returns differ in type. Without pending
        // keys a wait is let run to its limit; with them, they arrive after 1 ms, and once only.
        waiter_.setAdvance([this](std::optional<Duration> allowed) -> std::optional<Duration> {
            noteFrames();
            if (!pendingKeys_.empty()) {
                terminal_.input += std::exchange(pendingKeys_, {});
                return 1ms;
            }
            return allowed;
        });
        console_.open();
        // Makes the opening's drawing frames_[0], so the frames of a test begin at index 1.
        noteFrames();
        waiter_.advanceClock(100ms);  // the opening's frame is long past
    }

    // Called whenever a wait blocks, before time goes on, so a frame carries the time at which it
    // was written. Writes made between two calls count as one frame.
    void noteFrames() {
        if (terminal_.writes == writesSeen_) {
            return;
        }
        writesSeen_ = terminal_.writes;
        lastOutput_ = std::exchange(terminal_.output, {});
        picture_.feed(lastOutput_);
        std::string count;
        // Columns 20 to 25 are the six cells that show() fills.
        for (int column = 20; column <= 25; ++column) {
            count += picture_.cell(7, column);
        }
        frames_.push_back({waiter_.now(), count});
    }

    // A reading shown: the count written into its field, as the reading loop does.
    void show(int count) {
        const std::string text = std::to_string(count);
        console_.placeCursor(7, 20);
        // Padded to six cells so that a shorter count leaves no digits of a longer one behind. The
        // subtraction is unsigned, so the text must not be longer than six characters.
        console_.write(text + std::string(6 - text.size(), ' '));
        changes_.push_back({waiter_.now(), text});
    }

    FakeTerminal terminal_;
    ScriptedWaiter waiter_;
    Console console_{terminal_, waiter_};
    ConsoleWiring wiring_{waiter_, console_};
    TerminalPicture picture_{25, 80};
    std::vector<Frame> frames_;
    // When each count was written, and its text without padding.
    std::vector<Frame> changes_;
    int writesSeen_ = 0;
    std::string lastOutput_;
    std::string pendingKeys_;
};

TEST_F(ConsoleFrameTest, FastReadingsAreDrawnOncePerFrameAndNeverAFrameBehind) {
    for (int count = 1; count <= 300; ++count) {
        show(count);
        waiter_.pause(1ms);  // a reply read of a fast meter
    }
    waiter_.pause(100ms);  // the stream pauses
    noteFrames();
    ASSERT_GE(frames_.size(), 2U);
    for (std::size_t i = 1; i < frames_.size(); ++i) {
        EXPECT_GE(frames_[i].at - frames_[i - 1].at, Console::frameInterval) << "frame " << i;
    }
    // The opening's frame, 300 / 16 = 18 in whole numbers for the 300 ms of readings, and two to
    // spare: at most 21.
    EXPECT_LE(frames_.size(), 1 + 300 / 16 + 2);
    // Each change is on the terminal within 20 ms.
    for (const Frame& change : changes_) {
        // The first frame at or after the change. It may show a later count, which is fine: what
        // matters is how long the change waited for a drawing.
        const auto shown = std::find_if(frames_.begin(), frames_.end(),
                                        [&](const Frame& frame) { return frame.at >= change.at; });
        ASSERT_NE(shown, frames_.end()) << "count " << change.count << " never drawn";
        EXPECT_LE(shown->at - change.at, 20ms) << "count " << change.count;
    }
    EXPECT_EQ(frames_.back().count, "300   ");
}

TEST_F(ConsoleFrameTest, ReadingsAtTheLineRateAreEachDrawnAtOnce) {
    for (int count = 1; count <= 5; ++count) {
        show(count);
        waiter_.pause(133ms);
    }
    noteFrames();
    ASSERT_EQ(frames_.size(), 1U + 5);
    for (int count = 1; count <= 5; ++count) {
        const Frame& frame = frames_[static_cast<std::size_t>(count)];
        // The opening is frame 0, so the frame of a count has the index of that count while its
        // change is one lower. Equal times mean that no reading waited for a timer: at 133 ms
        // apart, the last frame is long enough ago.
        EXPECT_EQ(frame.at, changes_[static_cast<std::size_t>(count - 1)].at);
        EXPECT_EQ(frame.count, std::to_string(count) + "     ");
    }
}

// The second count is written 1 ms after the first was drawn, too soon for its frame. The wait for
// a key must draw it all the same, at the very time it was written.
TEST_F(ConsoleFrameTest, AWaitForAKeyIsPrecededByAFullDrawingEvenWithinAFrame) {
    show(1);
    waiter_.pause(1ms);
    show(2);
    pendingKeys_ = "x";
    EXPECT_EQ(console_.waitKey(), "x");
    ASSERT_GE(frames_.size(), 3U);
    EXPECT_EQ(frames_.back().count, "2     ");
    EXPECT_EQ(frames_.back().at, changes_.back().at);
}

TEST_F(ConsoleFrameTest, ADisplayThatTakesNothingIsNotRetriedUntilTheScreenChanges) {
    terminal_.displayTakesOutput = false;
    show(1);
    waiter_.pause(20ms);
    const int triedWrites = terminal_.writes;
    const int blocks = waiter_.blocks();
    waiter_.pause(1s);
    EXPECT_EQ(terminal_.writes, triedWrites);
    // A timer still due would cut the one-second pause into several blocks; a single one shows
    // that the console asks for no frame while nothing has changed.
    EXPECT_EQ(waiter_.blocks(), blocks + 1);  // no frame timer woke the wait

    terminal_.displayTakesOutput = true;
    show(2);
    waiter_.pause(20ms);
    EXPECT_EQ(terminal_.writes, triedWrites + 1);
    EXPECT_EQ(frames_.back().count, "2     ");
    EXPECT_TRUE(lastOutput_.starts_with("\x1b[0;37;40m"));  // a full repaint
}

}  // namespace
}  // namespace dmm
