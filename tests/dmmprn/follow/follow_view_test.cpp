// dmmprn --follow on a scripted world: a fake log that grows, is replaced or is missing, a
// fake clock that the waiter moves, and a display that keeps every frame with its time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dmmprn/follow/follow_display.h"
#include "dmmprn/follow/follow_view.h"
#include "dmmprn/output/csv_stream.h"
#include "dmmprn/reading/log_time.h"
#include "fault/failure.h"
#include "follow/follow_world.h"
#include "support/fake_followed_file.h"
#include "support/log_bytes.h"
#include "support/scripted_waiter.h"

namespace dmm::prn {
namespace {

using std::chrono::milliseconds;
using testing::FakeFollowedFile;
using testing::LogBytes;

using namespace followworld;  // NOLINT(google-build-using-namespace): the tests' world

// Checks the follow view and its terminal display with scripted time instead of real waiting. A
// test first puts its events on the world's clock and then runs the view in one call, which comes
// back when the followed run has ended. Inside that call a wait moves the clock to the next event
// or by the time allowed, whichever comes first, and an event runs within the wait itself. The
// display, the CSV rows and the view read that same clock, so the moments compared afterwards are
// exact. Later tests stream rows or hand readings to a sink with no chart, and the last ones
// compare the bytes the terminal display writes.
TEST(FollowView, DrawsAtOnceThenAtMostOnceASecondUntilTheClosingLine) {
    World world;
    world.file.create();
    const std::string run = completeRun(120, "09:00:00");  // 10 blocks
    writeInBlocks(world, run, milliseconds(100), milliseconds(300));
    world.runView();

    const auto& frames = world.display.frames;
    ASSERT_GE(frames.size(), 3U);
    EXPECT_EQ(frames.front().at, Duration(0));
    EXPECT_NE(frames.front().text.find("DMM.PRN is empty: waiting for the first block"),
              std::string::npos);
    // Frames must keep their distance in time and also differ in text, so a redraw that would show
    // the same thing again fails here too.
    for (std::size_t index = 1; index < frames.size(); ++index) {
        EXPECT_GE(frames[index].at - frames[index - 1].at, FollowView::drawInterval);
        EXPECT_NE(frames[index].text, frames[index - 1].text);
    }
    // The last of the 10 blocks comes at 100 + 9 × 300 = 2800 ms, so one frame at 0 and one a
    // second after it make about three; the bound leaves some slack.
    EXPECT_LE(frames.size(), 5U);  // the run takes 2.8 s
    // Each frame says what it follows and fits the display with that line.
    EXPECT_EQ(frames.back().text.rfind("Following DMM.PRN until its closing line", 0), 0U);
    // The display has 12 rows and the "Following" line takes one, which leaves 11 for the chart.
    // The final text has no such line and gets all 12.
    EXPECT_NE(frames.back().text.find("in 60x11"), std::string::npos);
    ASSERT_EQ(world.display.finals.size(), 1U);
    EXPECT_EQ(world.display.finals.front(), "run 09:00:00: 120 readings in 60x12\n");
}

TEST(FollowView, StartsOverWithALineWhenANewRunReplacesTheLog) {
    World world;
    const std::string first = LogBytes().opening("03-01-2000", "09:00:00").records(40).bytes();
    // The first run stops at 1536 bytes, in the middle of its records, so it has no closing line
    // and the view is still following when the second run takes its place.
    world.file.create(first.substr(0, 1536));
    const std::string second = completeRun(20, "09:30:00");
    // The new run arrives in two parts so that a frame can be drawn while it is still open. The
    // replacement at 1500 ms is more than a second after the first frame, and the rest at 3000 ms
    // ends the run.
    world.change(milliseconds(1500),
                 [second](FakeFollowedFile& file) { file.cutAndWrite(second.substr(0, 512)); });
    world.change(milliseconds(3000),
                 [second](FakeFollowedFile& file) { file.append(second.substr(512)); });
    world.runView();

    const auto& frames = world.display.frames;
    ASSERT_GE(frames.size(), 2U);
    EXPECT_NE(frames.front().text.find("run 09:00:00: 35 readings"), std::string::npos);
    const std::string notice = "The log was replaced: a new run started, and the view starts over.";
    EXPECT_EQ(frames.front().text.find(notice), std::string::npos);
    EXPECT_NE(frames.back().text.find(notice), std::string::npos);
    // Two lines stand above the chart here, the "Following" line and the notice, so 12 rows become
    // 10. In the final text only the notice remains, which gives 11.
    EXPECT_NE(frames.back().text.find("run 09:30:00: 11 readings in 60x10"), std::string::npos)
        << frames.back().text;
    ASSERT_EQ(world.display.finals.size(), 1U);
    EXPECT_EQ(world.display.finals.front(), notice + "\nrun 09:30:00: 20 readings in 60x11\n");
}

TEST(FollowView, WaitsForALogThatIsNotThereYet) {
    World world;
    const std::string run = completeRun(3, "09:00:00");
    // The whole run appears in one step, closing line included, so the view goes from waiting for
    // the file straight to the end of the run.
    world.change(milliseconds(2500), [run](FakeFollowedFile& file) { file.create(run); });
    world.runView();
    ASSERT_FALSE(world.display.frames.empty());
    EXPECT_NE(world.display.frames.front().text.find("Waiting for DMM.PRN to be there."),
              std::string::npos);
    ASSERT_EQ(world.display.finals.size(), 1U);
    EXPECT_EQ(world.display.finals.front(), "run 09:00:00: 3 readings in 60x12\n");
}

TEST(FollowView, LooksOnceASecondWhereChangesAreNotSeen) {
    World world;
    // With an interval set, the view has to look at the file by itself instead of relying on
    // notices.
    world.notice.interval = std::chrono::seconds(1);
    world.file.create();
    const std::string run = completeRun(30, "09:00:00");
    // The file changes without a notice.
    world.at(milliseconds(400), [&world, run] { world.file.append(run); });
    world.runView();
    ASSERT_EQ(world.display.finals.size(), 1U);
    // The append at 400 ms ends a wait early but sets no change, so the view must wait out the
    // remaining 600 ms. A clock at exactly one second shows that it neither looked early nor
    // skipped its turn.
    EXPECT_EQ(world.clock, Duration(std::chrono::seconds(1)));
    // Bounds how often the file is asked about, so a view that polls in a tight loop fails even if
    // its final text is right.
    EXPECT_LE(world.file.stats, 3);
}

TEST(FollowView, WritesOnlyTheFinalTextWhenNotLive) {
    World world;
    // The display is turned off before the run, as the view writes frames only to a live one; the
    // final text must come out all the same.
    world.display.isLive = false;
    world.file.create();
    writeInBlocks(world, completeRun(60, "09:00:00"), milliseconds(100), milliseconds(700));
    world.runView();
    EXPECT_TRUE(world.display.frames.empty());
    ASSERT_EQ(world.display.finals.size(), 1U);
    EXPECT_EQ(world.display.finals.front(), "run 09:00:00: 60 readings in 60x12\n");
}

struct RedrawCase {
    const char* name;
    milliseconds when;
    // A plain function pointer, so the lambdas stored here cannot capture anything and get the
    // world as their argument.
    void (*event)(World& world);
    milliseconds drawnAt;  // the second frame
    const char* shown;     // in the second frame; nullptr: the first frame again
};

// A resize draws again in the new size, at most once a second; a terminal taken back after a
// stop is drawn whole at once.
TEST(FollowView, DrawsAgainWhenTheTerminalIsResizedOrTakenAgain) {
    // The new size is set before the waiter reports the resize, so a view that asks for the size
    // in answer to it already gets 100x30. The chart then has 29 rows, one being kept for the
    // "Following" line.
    const auto resize = [](World& world) {
        world.display.shownSize = {100, 30};
        world.waiter.resize();
    };
    // The world holds a pointer to the view only while runView is running. Events fire inside that
    // call, so the pointer is set here.
    const auto takeAgain = [](World& world) { world.view->redrawWhole(); };
    // The first frame is at 0 ms. A resize at 500 ms therefore waits until 1000 ms, while one at
    // 1500 ms is drawn at once; taking the terminal again ignores the limit and draws at 500 ms.
    const std::vector<RedrawCase> cases = {
        {"resized after a second", milliseconds(1500), resize, milliseconds(1500), "in 100x29"},
        {"resized within the second", milliseconds(500), resize, milliseconds(1000), "in 100x29"},
        {"taken again within the second", milliseconds(500), takeAgain, milliseconds(500), nullptr},
        {"taken again after a second", milliseconds(1500), takeAgain, milliseconds(1500), nullptr},
    };
    for (const RedrawCase& each : cases) {
        SCOPED_TRACE(each.name);
        World world;
        // An opening and 12 records without a closing line keep the view following, with nothing
        // new to draw until the event of the case.
        world.file.create(LogBytes().opening().records(12).bytes());
        world.at(each.when, [&world, &each] { each.event(world); });
        // Appends only the tail of a run, with no opening of its own, so that it closes the run
        // already in the file and lets the view return.
        world.change(milliseconds(4000), [](FakeFollowedFile& file) {
            file.append(LogBytes().stopMark().reason(userAbortedText).closing().bytes());
        });
        world.runView();
        const auto& frames = world.display.frames;
        // Exactly two: the first frame and the redraw. The end of the run at 4000 ms goes out as
        // the final text and adds no frame.
        ASSERT_EQ(frames.size(), 2U);
        EXPECT_EQ(frames[1].at, Duration(each.drawnAt));
        if (each.shown != nullptr) {
            EXPECT_NE(frames[1].text.find(each.shown), std::string::npos) << frames[1].text;
        } else {
            EXPECT_EQ(frames[1].text, frames[0].text);
        }
    }
}

// A display of a terminal of `size` (none: not a terminal) that writes into `written`.
TerminalFollowDisplay displayWritingTo(std::string& written, std::optional<ChartSize> size) {
    // The string is captured by reference and must outlive the display, which may still write
    // while it is being destroyed. The size is captured by value, so the caller's optional need
    // not live on.
    return TerminalFollowDisplay(
        size.has_value(), [&written](std::string_view bytes) { written += bytes; },
        [size] { return size.value_or(ChartSize{}); });
}

TEST(FollowView, EndsOnASignalWithTheTerminalGivenBack) {
    World world;
    world.file.create(LogBytes().opening().records(12).bytes());
    // The exception is thrown from inside the view's wait, so it leaves through the waiter and the
    // view as an end from outside would.
    world.at(milliseconds(700),
             [] { throw dmm::ProgramEnd(130, dmm::ProgramEnd::Cause::fromOutside); });
    // Declared outside the try block so that it also holds what the display writes while the
    // exception unwinds the stack.
    std::string written;
    try {
        TerminalFollowDisplay display = displayWritingTo(written, ChartSize{60, 12});
        LogFollower follower(world.file, 1 << 20);
        // Built by hand because runView uses the recording display, and this test needs the bytes
        // of the terminal one. The two empty braces stand for no sinks and nothing to take notes.
        FollowView view(
            {follower, world.notice, world.waiter, display, world.wallClock, world.zone, {}, {}},
            [](const ParsedLog&, const ShapedRun&, ChartSize) { return "chart\n"; }, "DMM.PRN");
        view.run();
        FAIL() << "the view did not end";
    } catch (const dmm::ProgramEnd& end) {
        EXPECT_EQ(end.exitStatus(), 130);
    }
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // output begins with the sequence.
    EXPECT_EQ(written.rfind(TerminalFollowDisplay::enterSequence, 0), 0U);
    EXPECT_NE(written.find("chart\x1b[K"), std::string::npos);
    ASSERT_GE(written.size(), TerminalFollowDisplay::leaveSequence.size());
    // The sequence that leaves the view must be the very last thing written, or the user would be
    // left in the drawing state after the program ends.
    EXPECT_EQ(written.substr(written.size() - TerminalFollowDisplay::leaveSequence.size()),
              TerminalFollowDisplay::leaveSequence);
}

// A streamed row's number and times.
struct StreamedRow {
    std::string number;
    std::string time;
    std::string elapsed;
};

// Takes whole rows without the header, each ended by CRLF. A CR inside a reply is written as a
// backslash and the letter r, so it cannot be taken for the end of a row.
std::vector<StreamedRow> rowsOf(const std::string& text) {
    std::vector<StreamedRow> rows;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        const std::string row = text.substr(at, end - at);
        at = end + 2;
        // The typical reply holds no comma: reading,reply,mode,value,unit,time,status,elapsed,
        // run,base value,base unit.
        std::vector<std::string> fields;
        // The last field has no comma after it, so the loop stores a field before it tests for the
        // end. When no comma is found, the length passed to substr is larger than what is left and
        // is cut to the end of the row.
        for (std::size_t from = 0;;) {
            const std::size_t comma = row.find(',', from);
            fields.push_back(row.substr(from, comma - from));
            if (comma == std::string::npos) {
                break;
            }
            from = comma + 1;
        }
        // A fatal ASSERT needs a function that returns void, so the count is checked with EXPECT
        // and tested again before the fields are indexed.
        EXPECT_EQ(fields.size(), 11U) << row;
        if (fields.size() == 11) {
            rows.push_back({fields[0], fields[5], fields[7]});
        }
    }
    return rows;
}

// The bytes of a run cut after its `readings`-th record, and the rest of it.
std::pair<std::string, std::string> cutAfterRecord(const LogBytes& run, std::size_t readings) {
    // Entry 0 is the end of the opening, so entry n is the end of record n and no subtraction is
    // needed. A count past the last part throws.
    const std::size_t at = run.partEnds.at(readings);
    return {run.bytes().substr(0, at), run.bytes().substr(at)};
}

// The rows of every reading whose record is whole, as soon as its block is in the file; a new
// run under the same header, its numbers from 1 again. Each block's rows are spread from the
// last row's time (the run's start at first) to the time the run has been going when it is
// read.
TEST(FollowView, StreamsEachBlocksRowsAsItComesAndANewRunUnderTheOneHeader) {
    World world;
    world.display.isLive = false;
    world.wallClock.atZero = stampMilliseconds("03-01-2000", "09:00:00");
    world.file.create();
    const std::string first = LogBytes().opening("03-01-2000", "09:00:00").records(30).bytes();
    LogBytes second;
    second.opening("03-01-2000", "09:00:04").records(3).stopMark().reason(userAbortedText);
    second.closing("03-01-2000", "09:00:09");
    // The second run is cut so that its three readings and its ending come at different times; the
    // ending then adds no rows and no further write.
    const auto [secondsReadings, secondsEnd] = cutAfterRecord(second, 3);
    writeInBlocks(world, first, milliseconds(100), milliseconds(1000));  // 3 blocks
    world.change(milliseconds(5000),
                 [cut = secondsReadings](FakeFollowedFile& file) { file.cutAndWrite(cut); });
    world.change(milliseconds(6000),
                 [rest = secondsEnd](FakeFollowedFile& file) { file.append(rest); });
    // Rows on, chart off: with no text function given there is no final text either.
    world.runView(true, false);

    EXPECT_TRUE(world.display.finals.empty());
    std::string all;
    for (const Frame& rows : world.streamed) {
        all += rows.text;
    }
    EXPECT_EQ(all.rfind("reading,reply,mode,value,unit,estimated_time,status,elapsed_s,run,"
                        "base_value,base_unit\r\n",
                        0),
              0U);
    // The search starts at 1 to step over the header that opens the output.
    EXPECT_EQ(all.find("reading,", 1), std::string::npos) << "one header only";
    // Block 1 ends in record 11, whose spaces are whole only with block 2.
    ASSERT_EQ(world.streamed.size(), 5U);
    // Entry 0 is the header, written by itself, so the rows of the first block are entry 1.
    EXPECT_EQ(world.streamed[1].at, Duration(milliseconds(100)));
    EXPECT_EQ(
        world.streamed[1].text.rfind(
            "1,DC  1.234   "
            "V\\r,DC,1.234,V,2000-03-01T09:00:00.010,ok,0.010,2000-03-01T09:00:00,1.234,V\r\n",
            0),
        0U);
    const std::vector<StreamedRow> firstBlock = rowsOf(world.streamed[1].text);
    ASSERT_EQ(firstBlock.size(), 10U);
    // The block is read 100 ms into the run and gives 10 rows, so they lie 10 ms apart, from 0.010
    // to 0.100.
    EXPECT_EQ(firstBlock.back().time, "2000-03-01T09:00:00.100");
    const std::vector<StreamedRow> secondBlock = rowsOf(world.streamed[2].text);
    ASSERT_FALSE(secondBlock.empty());
    EXPECT_EQ(secondBlock.front().number, "11");
    EXPECT_EQ(secondBlock.back().time, "2000-03-01T09:00:01.100");
    EXPECT_EQ(secondBlock.back().elapsed, "1.100");
    const std::vector<StreamedRow> thirdBlock = rowsOf(world.streamed[3].text);
    ASSERT_FALSE(thirdBlock.empty());
    EXPECT_EQ(thirdBlock.back().number, "30");
    EXPECT_EQ(thirdBlock.back().time, "2000-03-01T09:00:02.100");
    // The rows of a block are evenly spaced from the last row of the one before.
    const auto count = static_cast<std::int64_t>(thirdBlock.size());
    // The block covers the 1000 ms from 1.100 to 2.100. With 7 rows, for example, the step would
    // be (1000 + 3) / 7 = 143 and the first row would be at 1.243. From two rows on, 100 + step
    // has three digits and can be joined to "1." as text.
    const std::int64_t step = (1000 + count / 2) / count;  // rounded to the millisecond
    EXPECT_EQ(thirdBlock.front().elapsed, "1." + std::to_string(100 + step));

    // The new run's times start from its own opening line.
    EXPECT_EQ(world.streamed[4].at, Duration(milliseconds(5000)));
    // Read at 09:00:05, one second after this run's opening, so three rows fall on thirds of a
    // second, rounded to 333, 667 and 1000 ms.
    EXPECT_EQ(world.streamed[4].text,
              "1,DC  1.234   "
              "V\\r,DC,1.234,V,2000-03-01T09:00:04.333,ok,0.333,2000-03-01T09:00:04,1.234,V\r\n"
              "2,DC  1.234   "
              "V\\r,DC,1.234,V,2000-03-01T09:00:04.667,ok,0.667,2000-03-01T09:00:04,1.234,V\r\n"
              "3,DC  1.234   "
              "V\\r,DC,1.234,V,2000-03-01T09:00:05.000,ok,1.000,2000-03-01T09:00:04,1.234,V\r\n");
}

// A last reading followed by the stop mark alone waits for the closing line, and takes its
// moment.
TEST(FollowView, GivesTheLastReadingTheClosingLinesMomentWhenTheStopMarkComesFirst) {
    World world;
    world.display.isLive = false;
    world.wallClock.atZero = stampMilliseconds("03-01-2000", "09:00:00");
    LogBytes run;
    run.opening("03-01-2000", "09:00:00").records(3).stopMark();
    world.file.create(run.bytes());
    // The wall clock says 09:00:02 when this arrives, while the closing line says 09:00:09. The
    // two differ so that the expected time can come only from the closing line.
    world.change(milliseconds(2000), [](FakeFollowedFile& file) {
        file.append(LogBytes().reason(userAbortedText).closing("03-01-2000", "09:00:09").bytes());
    });
    world.runView(true, false);
    ASSERT_EQ(world.streamed.size(), 3U);
    // Readings 1 and 2 go out at once, as another record follows them; only reading 3 is held
    // back.
    EXPECT_EQ(rowsOf(world.streamed[1].text).size(), 2U);
    const std::vector<StreamedRow> last = rowsOf(world.streamed[2].text);
    ASSERT_EQ(last.size(), 1U);
    EXPECT_EQ(last[0].number, "3");
    EXPECT_EQ(last[0].time, "2000-03-01T09:00:09.000");
}

// The wall clock's time of day on the run's date, whatever date the viewer's clock shows; past
// midnight on the day after; the rows that end the run at its closing line's moment.
TEST(FollowView, StreamsTimesPastMidnightOnTheRunsDate) {
    World world;
    world.display.isLive = false;
    // Half a second before midnight on an unrelated date. Only the time of day may count, so block
    // 1 at 100 ms is read at 23:59:59.600, which is 0.600 s into the run, and its 10 rows are 60
    // ms apart.
    world.wallClock.atZero = stampMilliseconds("12-25-2026", "23:59:59") + 500;
    world.file.create();
    LogBytes run;
    run.opening("12-31-1999", "23:59:59").records(30).stopMark().reason(userAbortedText);
    run.closing("01-01-2000", "00:00:03");
    writeInBlocks(world, run.bytes(), milliseconds(100), milliseconds(1000));  // 3 blocks
    world.runView(true, false);

    ASSERT_EQ(world.streamed.size(), 4U);
    const std::vector<StreamedRow> firstBlock = rowsOf(world.streamed[1].text);
    ASSERT_EQ(firstBlock.size(), 10U);
    EXPECT_EQ(firstBlock.front().time, "1999-12-31T23:59:59.060");
    EXPECT_EQ(firstBlock.back().time, "1999-12-31T23:59:59.600");
    const std::vector<StreamedRow> secondBlock = rowsOf(world.streamed[2].text);
    ASSERT_FALSE(secondBlock.empty());
    EXPECT_EQ(secondBlock.back().time, "2000-01-01T00:00:00.600");
    EXPECT_EQ(secondBlock.back().elapsed, "1.600");
    const std::vector<StreamedRow> lastBlock = rowsOf(world.streamed[3].text);
    ASSERT_FALSE(lastBlock.empty());
    EXPECT_EQ(lastBlock.back().number, "30");
    // By the wall clock this block is read at 00:00:01.600, but it holds the closing line, so its
    // last row takes 00:00:03 and an elapsed time of 4 seconds.
    EXPECT_EQ(lastBlock.back().time, "2000-01-01T00:00:03.000");
    EXPECT_EQ(lastBlock.back().elapsed, "4.000");
}

// The closing line's CR ends one block and its LF comes with the next: the view waits for it,
// or, when it never comes, ends after the grace with what it has.
TEST(FollowView, WaitsAGraceForTheClosingLinesLineEnd) {
    const std::string run = completeRun(5, "09:00:00");
    const std::string withoutLf = run.substr(0, run.size() - 1);
    for (const bool lineEndComes : {true, false}) {
        SCOPED_TRACE(lineEndComes ? "the LF comes" : "no LF");
        World world;
        world.file.create(withoutLf);
        if (lineEndComes) {
            world.change(milliseconds(300), [](FakeFollowedFile& file) { file.append("\n"); });
        }
        world.runView();
        ASSERT_EQ(world.display.finals.size(), 1U);
        EXPECT_EQ(world.display.finals.front(), "run 09:00:00: 5 readings in 60x12\n");
        // With no event left, the clock moves only by the waits the view asks for, so it stops at
        // exactly the grace. The LF at 300 ms is seen only because the grace is not shorter than
        // that.
        EXPECT_EQ(world.clock,
                  lineEndComes ? Duration(milliseconds(300)) : FollowView::lineEndGrace);
    }
}

// A sink that takes only as many readings as it has room for, as a publisher with a bound
// on what is in flight does.
class RoomSink final : public ReadingSink {
public:
    void runBegan(const RunId& run) override { told.push_back("began " + run.text); }
    std::size_t room() const override { return room_; }
    void readings(std::span<const ReadingRecord> batch, const RunState& state) override {
        largestBatch = std::max(largestBatch, batch.size());
        // The batch at the end of a run may be larger than the room, so the subtraction is capped;
        // an unsigned count would otherwise wrap to a huge room.
        room_ -= std::min(room_, batch.size());
        for (const ReadingRecord& record : batch) {
            numbers.push_back(record.reading);
        }
        // Holds only after the loop: the state's count already includes the batch being handed
        // over.
        EXPECT_EQ(state.readings, numbers.size());
    }
    void runEnded(const RunState& state) override {
        told.push_back("ended " + std::string(runEndingText(state.ending)) + " after " +
                       std::to_string(numbers.size()));
    }
    void grow(std::size_t more) { room_ += more; }

    std::vector<std::string> told;
    std::vector<std::uint32_t> numbers;
    std::size_t largestBatch = 0;

private:
    // Less than the 10 readings of a first block, so the limit is met from the first batch on.
    std::size_t room_ = 5;
};

TEST(FollowView, HandsASinkNoMoreThanItHasRoomForAndAllBeforeTheEnd) {
    World world;
    world.display.isLive = false;
    world.file.create();
    writeInBlocks(world, completeRun(100, "09:00:00"), milliseconds(100), milliseconds(100));
    RoomSink sink;
    // Room comes to 5 + 3 × 20 = 65 readings in total, too little for the run, so some readings
    // must wait for its end.
    for (int step = 1; step <= 3; ++step) {
        world.at(milliseconds(150 * step), [&sink] { sink.grow(20); });
    }
    // Set before runView, which copies the list when it starts.
    world.extraSinks = {&sink};
    world.runView(false, false);
    std::vector<std::uint32_t> expected(100);
    for (std::uint32_t number = 1; number <= 100; ++number) {
        expected[number - 1] = number;
    }
    // Comparing the full sequence catches a reading that is lost, sent twice or out of order
    // across batches.
    EXPECT_EQ(sink.numbers, expected);
    // Once the 65 places are used, the other 35 wait until the run ends and are then handed over
    // whatever the room.
    EXPECT_LE(sink.largestBatch, 100U - 65U) << "the last batch is all that was left";
    EXPECT_EQ(sink.told,
              (std::vector<std::string>{"began 2000-03-01T09:00:00", "ended closed after 100"}));
}

// A same run that became shorter (a copy cut back) is said once, and nothing is sent again.
TEST(FollowView, SaysOnceThatTheSameRunBecameShorter) {
    World world;
    world.display.isLive = false;
    const std::string run = completeRun(60, "09:00:00");
    world.file.create(run.substr(0, 1536));
    world.change(milliseconds(500),
                 [run](FakeFollowedFile& file) { file.cutAndWrite(run.substr(0, 600)); });
    world.change(milliseconds(600),
                 [run](FakeFollowedFile& file) { file.cutAndWrite(run.substr(0, 700)); });
    // The full run comes back, and only the readings after the 35 already sent may follow.
    world.change(milliseconds(700), [run](FakeFollowedFile& file) { file.cutAndWrite(run); });
    world.runView(true, false);
    std::string all;
    for (const Frame& rows : world.streamed) {
        all += rows.text;
    }
    // One header and 60 rows. Rows sent again after either cut would raise the count.
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1 + 60);
    // Both shorter copies hold fewer than 35 readings, but only the first one, with 12, is
    // reported.
    ASSERT_EQ(world.notes.size(), 1U);
    EXPECT_EQ(world.notes[0],
              "DMM.PRN holds the same run (2000-03-01T09:00:00) with 12 readings, fewer than "
              "the 35 handed on already; they are not handed on again.");
}

TEST(TerminalFollowDisplay, GivesTheTerminalBackForAStopAndTakesItAgain) {
    std::string written;
    TerminalFollowDisplay display = displayWritingTo(written, ChartSize{80, 24});
    display.giveBack();
    display.takeAgain();
    display.finish("final\n");
    const std::string enter(TerminalFollowDisplay::enterSequence);
    const std::string leave(TerminalFollowDisplay::leaveSequence);
    // Construction enters and finish leaves before it writes the final text, so the text lands on
    // the normal screen.
    EXPECT_EQ(written, enter + leave + enter + leave + "final\n");
}

TEST(TerminalFollowDisplay, DrawsFramesInPlaceAndTheFinalTextOnTheNormalScreen) {
    std::string written;
    {
        // The inner block destroys the display before the comparison, which shows that its
        // destructor writes nothing more after finish.
        TerminalFollowDisplay display = displayWritingTo(written, ChartSize{80, 24});
        display.showFrame("one\ntwo\n");
        display.finish("final\n");
    }
    // The frame starts at the top left, and each line clears what an older frame left to its
    // right. No line break follows the last line, since it could scroll a full screen; the rest
    // below is cleared instead.
    EXPECT_EQ(written, std::string(TerminalFollowDisplay::enterSequence) +
                           "\x1b[Hone\x1b[K\r\ntwo\x1b[K\x1b[J" +
                           std::string(TerminalFollowDisplay::leaveSequence) + "final\n");
    written.clear();
    {
        // Without a terminal the frame is dropped and neither sequence is written, so redirected
        // output holds just the final text.
        TerminalFollowDisplay display = displayWritingTo(written, std::nullopt);
        display.showFrame("one\n");
        display.finish("final\n");
    }
    EXPECT_EQ(written, "final\n");
}

TEST(TerminalFollowDisplay, CutsAFrameToTheTerminalsSize) {
    std::string written;
    TerminalFollowDisplay display = displayWritingTo(written, ChartSize{4, 2});
    // Drops the entering sequence written on construction, so that only the frame is compared.
    written.clear();
    display.showFrame("abcdef\n\x1b[34m\u2800\u2801\x1b[39m\u2802\u2803\u2804\nthird\n");
    // Width is counted in characters shown: colour sequences take no column, and a Braille
    // character takes one although it is three bytes in UTF-8. The coloured line is cut after its
    // fourth character and gets a colour reset, so no colour can run on past the cut. The third
    // line does not fit in two rows and is dropped.
    EXPECT_EQ(written,
              "\x1b[Habcd\x1b[K\r\n\x1b[34m\u2800\u2801\x1b[39m\u2802\u2803\x1b[39m\x1b[K\x1b[J");
}

}  // namespace
}  // namespace dmm::prn
