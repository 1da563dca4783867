// dmmprn --follow on a scripted world: a fake log that grows, is replaced or is missing, a
// fake clock that the waiter moves, and a display that keeps every frame with its time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dmmprn/follow/follow_display.h"
#include "dmmprn/follow/follow_view.h"
#include "dmmprn/output/csv_stream.h"
#include "dmmprn/reading/log_time.h"
#include "fault/failure.h"
#include "support/fake_followed_file.h"
#include "support/log_bytes.h"
#include "support/scripted_waiter.h"

namespace dmm::prn {
namespace {

using std::chrono::milliseconds;
using testing::FakeFollowedFile;
using testing::LogBytes;

class FakeNotice final : public ChangeNotice {
public:
    int waitDescriptor() const override { return 0; }
    void collect() override {}
    bool takeChange() override { return std::exchange(changed, false); }
    void refresh() override { ++refreshes; }
    std::optional<Duration> rereadInterval() override { return interval; }

    bool changed = false;
    int refreshes = 0;
    std::optional<Duration> interval;  // nothing: every change is noticed
};

// The UTC clock: a set moment when the waiter's clock is at 0, moving with it.
class FakeWallClock final : public WallClock {
public:
    explicit FakeWallClock(const Duration& clock) : clock_(clock) {}
    std::int64_t utcMilliseconds() const override {
        return atZero + std::chrono::duration_cast<milliseconds>(clock_).count();
    }

    std::int64_t atZero = 0;

private:
    const Duration& clock_;
};

// Milliseconds since 1970 of a log stamp.
std::int64_t stampMilliseconds(const char* date, const char* time) {
    return stampSeconds(Stamp{date, time}).value_or(0) * 1000;
}

struct Frame {
    Duration at;
    std::string text;
};

class RecordingDisplay final : public FollowDisplay {
public:
    explicit RecordingDisplay(const Duration& clock) : clock_(clock) {}
    bool live() const override { return isLive; }
    ChartSize size() const override { return shownSize; }
    void showFrame(const std::string& frame) override { frames.push_back({clock_, frame}); }
    void finish(const std::string& text) override { finals.push_back(text); }

    bool isLive = true;
    ChartSize shownSize{60, 12};
    std::vector<Frame> frames;
    std::vector<std::string> finals;

private:
    const Duration& clock_;
};

// The scripted world: things that happen to the log at set times.
class World {
public:
    World() : display(clock), wallClock(clock) {
        waiter.setAdvance([this](std::optional<Duration> allowed) { return advance(allowed); });
    }

    void at(milliseconds when, std::function<void()> event) {
        events.emplace(Duration(when), std::move(event));
    }
    // Changes the file at `when` and says so, as inotify would.
    void change(milliseconds when, std::function<void(FakeFollowedFile&)> edit) {
        at(when, [this, edit = std::move(edit)] {
            edit(file);
            notice.changed = true;
        });
    }

    // Runs the view, its CSV rows into `streamed` when `csv`; returns the log as it ended.
    ParsedLog runView(bool csv = false, bool shown = true) {
        LogFollower follower(file, 1 << 20);
        ViewText text;
        if (shown) {
            text = [](const ParsedLog& log, const ShapedRun&, ChartSize size) {
                return "run " + log.start.time + ": " + std::to_string(log.readings.size()) +
                       " readings in " + std::to_string(size.columns) + "x" +
                       std::to_string(size.rows) + "\n";
            };
        }
        std::optional<CsvStream> rows;
        std::vector<ReadingSink*> sinks = extraSinks;
        if (csv) {
            rows.emplace(
                [this](std::string_view bytes) {
                    streamed.push_back({clock, std::string(bytes)});
                },
                true);
            sinks.insert(sinks.begin(), &*rows);
        }
        FollowView followed({follower, notice, waiter, display, wallClock, zone, sinks,
                             [this](const std::string& line) { notes.push_back(line); }},
                            text, "DMM.PRN");
        view = &followed;
        ParsedLog ended = followed.run();
        view = nullptr;
        return ended;
    }

    // The rows streamed, each with the time it went out, and the lines said beside them.
    std::vector<Frame> streamed;
    std::vector<std::string> notes;
    std::vector<ReadingSink*> extraSinks;
    UnknownZone zone;
    FollowView* view = nullptr;

    Duration clock{0};
    FakeFollowedFile file;
    FakeNotice notice;
    RecordingDisplay display;
    FakeWallClock wallClock;
    dmm::testing::ScriptedWaiter waiter;
    std::multimap<Duration, std::function<void()>> events;

private:
    std::optional<Duration> advance(std::optional<Duration> allowed) {
        if (events.empty() || (allowed && clock + *allowed < events.begin()->first)) {
            if (!allowed) {
                return std::nullopt;
            }
            clock += *allowed;
            return allowed;
        }
        const auto next = events.begin();
        const Duration took = next->first - clock;
        clock = next->first;
        auto event = std::move(next->second);
        events.erase(next);
        event();
        return took;
    }
};

// A run of `readings` records, cut into the logger's blocks of 512 bytes.
std::vector<std::string> blocksOf(const std::string& bytes) {
    std::vector<std::string> blocks;
    for (std::size_t at = 0; at < bytes.size(); at += 512) {
        blocks.push_back(bytes.substr(at, 512));
    }
    return blocks;
}

std::string completeRun(int readings, std::string_view start) {
    return LogBytes()
        .opening("03-01-2000", start)
        .records(readings)
        .stopMark()
        .reason(userAbortedText)
        .closing()
        .bytes();
}

// Blocks every `gap` from `from` on; the last one holds the closing line.
void writeInBlocks(World& world, const std::string& run, milliseconds from, milliseconds gap) {
    milliseconds when = from;
    for (const std::string& block : blocksOf(run)) {
        world.change(when, [block](FakeFollowedFile& file) { file.append(block); });
        when += gap;
    }
}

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
    for (std::size_t index = 1; index < frames.size(); ++index) {
        EXPECT_GE(frames[index].at - frames[index - 1].at, FollowView::drawInterval);
        EXPECT_NE(frames[index].text, frames[index - 1].text);
    }
    EXPECT_LE(frames.size(), 5U);  // the run takes 2.8 s
    // Each frame says what it follows and fits the display with that line.
    EXPECT_EQ(frames.back().text.rfind("Following DMM.PRN until its closing line", 0), 0U);
    EXPECT_NE(frames.back().text.find("in 60x11"), std::string::npos);
    ASSERT_EQ(world.display.finals.size(), 1U);
    EXPECT_EQ(world.display.finals.front(), "run 09:00:00: 120 readings in 60x12\n");
}

TEST(FollowView, StartsOverWithALineWhenANewRunReplacesTheLog) {
    World world;
    const std::string first = LogBytes().opening("03-01-2000", "09:00:00").records(40).bytes();
    world.file.create(first.substr(0, 1536));
    const std::string second = completeRun(20, "09:30:00");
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
    EXPECT_NE(frames.back().text.find("run 09:30:00: 11 readings in 60x10"), std::string::npos)
        << frames.back().text;
    ASSERT_EQ(world.display.finals.size(), 1U);
    EXPECT_EQ(world.display.finals.front(), notice + "\nrun 09:30:00: 20 readings in 60x11\n");
}

TEST(FollowView, WaitsForALogThatIsNotThereYet) {
    World world;
    const std::string run = completeRun(3, "09:00:00");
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
    world.notice.interval = std::chrono::seconds(1);
    world.file.create();
    const std::string run = completeRun(30, "09:00:00");
    // The file changes without a notice.
    world.at(milliseconds(400), [&world, run] { world.file.append(run); });
    world.runView();
    ASSERT_EQ(world.display.finals.size(), 1U);
    EXPECT_EQ(world.clock, Duration(std::chrono::seconds(1)));
    EXPECT_LE(world.file.stats, 3);
}

TEST(FollowView, WritesOnlyTheFinalTextWhenNotLive) {
    World world;
    world.display.isLive = false;
    world.file.create();
    writeInBlocks(world, completeRun(60, "09:00:00"), milliseconds(100), milliseconds(700));
    world.runView();
    EXPECT_TRUE(world.display.frames.empty());
    ASSERT_EQ(world.display.finals.size(), 1U);
    EXPECT_EQ(world.display.finals.front(), "run 09:00:00: 60 readings in 60x12\n");
}

TEST(FollowView, DrawsAgainInTheNewSizeWhenTheTerminalIsResized) {
    World world;
    world.file.create(LogBytes().opening().records(12).bytes());
    world.at(milliseconds(1500), [&world] {
        world.display.shownSize = {100, 30};
        world.waiter.resize();
    });
    world.change(milliseconds(4000), [](FakeFollowedFile& file) {
        file.append(LogBytes().stopMark().reason(userAbortedText).closing().bytes());
    });
    world.runView();
    const auto& frames = world.display.frames;
    ASSERT_EQ(frames.size(), 2U);
    EXPECT_EQ(frames[1].at, Duration(milliseconds(1500)));
    EXPECT_NE(frames[1].text.find("in 100x29"), std::string::npos);
}

// A display of a terminal of `size` (none: not a terminal) that writes into `written`.
TerminalFollowDisplay displayWritingTo(std::string& written, std::optional<ChartSize> size) {
    return TerminalFollowDisplay(
        size.has_value(), [&written](std::string_view bytes) { written += bytes; },
        [size] { return size.value_or(ChartSize{}); });
}

TEST(FollowView, EndsOnASignalWithTheTerminalGivenBack) {
    World world;
    world.file.create(LogBytes().opening().records(12).bytes());
    world.at(milliseconds(700),
             [] { throw dmm::ProgramEnd(130, dmm::ProgramEnd::Cause::fromOutside); });
    std::string written;
    try {
        TerminalFollowDisplay display = displayWritingTo(written, ChartSize{60, 12});
        LogFollower follower(world.file, 1 << 20);
        FollowView view(
            {follower, world.notice, world.waiter, display, world.wallClock, world.zone, {}, {}},
            [](const ParsedLog&, const ShapedRun&, ChartSize) { return "chart\n"; }, "DMM.PRN");
        view.run();
        FAIL() << "the view did not end";
    } catch (const dmm::ProgramEnd& end) {
        EXPECT_EQ(end.exitStatus(), 130);
    }
    EXPECT_EQ(written.rfind(TerminalFollowDisplay::enterSequence, 0), 0U);
    EXPECT_NE(written.find("chart\x1b[K"), std::string::npos);
    ASSERT_GE(written.size(), TerminalFollowDisplay::leaveSequence.size());
    EXPECT_EQ(written.substr(written.size() - TerminalFollowDisplay::leaveSequence.size()),
              TerminalFollowDisplay::leaveSequence);
}

// A streamed row's number and times.
struct StreamedRow {
    std::string number;
    std::string time;
    std::string elapsed;
};

std::vector<StreamedRow> rowsOf(const std::string& text) {
    std::vector<StreamedRow> rows;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        const std::string row = text.substr(at, end - at);
        at = end + 2;
        // The typical reply holds no comma: reading,reply,mode,value,unit,time,status,elapsed,
        // run,base value,base unit.
        std::vector<std::string> fields;
        for (std::size_t from = 0;;) {
            const std::size_t comma = row.find(',', from);
            fields.push_back(row.substr(from, comma - from));
            if (comma == std::string::npos) {
                break;
            }
            from = comma + 1;
        }
        EXPECT_EQ(fields.size(), 11U) << row;
        if (fields.size() == 11) {
            rows.push_back({fields[0], fields[5], fields[7]});
        }
    }
    return rows;
}

// The bytes of a run cut after its `readings`-th record, and the rest of it.
std::pair<std::string, std::string> cutAfterRecord(const LogBytes& run, std::size_t readings) {
    const std::size_t at = run.partEnds.at(readings);
    return {run.bytes().substr(0, at), run.bytes().substr(at)};
}

// The rows of every reading whose record is whole, as soon as its block is in the file; a new
// run under the same header, its numbers from 1 again. Each block's rows are spread from the
// last row's time (the run's start at first) to the wall clock of the look that read them.
TEST(FollowView, StreamsEachBlocksRowsAsItComesAndANewRunUnderTheOneHeader) {
    World world;
    world.display.isLive = false;
    world.wallClock.atZero = stampMilliseconds("03-01-2000", "09:00:00");
    world.file.create();
    const std::string first = LogBytes().opening("03-01-2000", "09:00:00").records(30).bytes();
    LogBytes second;
    second.opening("03-01-2000", "09:00:04").records(3).stopMark().reason(userAbortedText);
    second.closing("03-01-2000", "09:00:09");
    const auto [secondsReadings, secondsEnd] = cutAfterRecord(second, 3);
    writeInBlocks(world, first, milliseconds(100), milliseconds(1000));  // 3 blocks
    world.change(milliseconds(5000),
                 [cut = secondsReadings](FakeFollowedFile& file) { file.cutAndWrite(cut); });
    world.change(milliseconds(6000),
                 [rest = secondsEnd](FakeFollowedFile& file) { file.append(rest); });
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
    EXPECT_EQ(all.find("reading,", 1), std::string::npos) << "one header only";
    // Block 1 ends in record 11, whose spaces are whole only with block 2.
    ASSERT_EQ(world.streamed.size(), 5U);
    EXPECT_EQ(world.streamed[1].at, Duration(milliseconds(100)));
    EXPECT_EQ(
        world.streamed[1].text.rfind(
            "1,DC  1.234   "
            "V\\r,DC,1.234,V,2000-03-01T09:00:00.010,ok,0.010,2000-03-01T09:00:00,1.234,V\r\n",
            0),
        0U);
    const std::vector<StreamedRow> firstBlock = rowsOf(world.streamed[1].text);
    ASSERT_EQ(firstBlock.size(), 10U);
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
    const std::int64_t step = (1000 + count / 2) / count;  // rounded to the millisecond
    EXPECT_EQ(thirdBlock.front().elapsed, "1." + std::to_string(100 + step));

    // The new run's times start from its own opening line.
    EXPECT_EQ(world.streamed[4].at, Duration(milliseconds(5000)));
    EXPECT_EQ(world.streamed[4].text,
              "1,DC  1.234   "
              "V\\r,DC,1.234,V,2000-03-01T09:00:04.333,ok,0.333,2000-03-01T09:00:04,1.234,V\r\n"
              "2,DC  1.234   "
              "V\\r,DC,1.234,V,2000-03-01T09:00:04.667,ok,0.667,2000-03-01T09:00:04,1.234,V\r\n"
              "3,DC  1.234   "
              "V\\r,DC,1.234,V,2000-03-01T09:00:05.000,ok,1.000,2000-03-01T09:00:04,1.234,V\r\n");
}

// The wall clock's time of day on the run's date, whatever date the viewer's clock shows; past
// midnight on the day after; the rows that end the run at its closing line's moment.
TEST(FollowView, StreamsTimesPastMidnightOnTheRunsDate) {
    World world;
    world.display.isLive = false;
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
        EXPECT_EQ(world.clock,
                  lineEndComes ? Duration(milliseconds(300)) : FollowView::lineEndGrace);
    }
}

TEST(FollowView, DrawsTheWholeViewAtOnceWhenTheTerminalIsTakenAgain) {
    World world;
    world.file.create(LogBytes().opening().records(12).bytes());
    world.at(milliseconds(1200), [] {});
    world.at(milliseconds(1500), [&world] { world.view->redrawWhole(); });
    world.change(milliseconds(4000), [](FakeFollowedFile& file) {
        file.append(LogBytes().stopMark().reason(userAbortedText).closing().bytes());
    });
    world.runView();
    const auto& frames = world.display.frames;
    ASSERT_EQ(frames.size(), 2U);
    EXPECT_EQ(frames[1].at, Duration(milliseconds(1500)));
    EXPECT_EQ(frames[1].text, frames[0].text);
}

TEST(TerminalFollowDisplay, GivesTheTerminalBackForAStopAndTakesItAgain) {
    std::string written;
    TerminalFollowDisplay display = displayWritingTo(written, ChartSize{80, 24});
    display.giveBack();
    display.takeAgain();
    display.finish("final\n");
    const std::string enter(TerminalFollowDisplay::enterSequence);
    const std::string leave(TerminalFollowDisplay::leaveSequence);
    EXPECT_EQ(written, enter + leave + enter + leave + "final\n");
}

TEST(TerminalFollowDisplay, DrawsFramesInPlaceAndTheFinalTextOnTheNormalScreen) {
    std::string written;
    {
        TerminalFollowDisplay display = displayWritingTo(written, ChartSize{80, 24});
        display.showFrame("one\ntwo\n");
        display.finish("final\n");
    }
    EXPECT_EQ(written, std::string(TerminalFollowDisplay::enterSequence) +
                           "\x1b[Hone\x1b[K\r\ntwo\x1b[K\x1b[J" +
                           std::string(TerminalFollowDisplay::leaveSequence) + "final\n");
    written.clear();
    {
        TerminalFollowDisplay display = displayWritingTo(written, std::nullopt);
        display.showFrame("one\n");
        display.finish("final\n");
    }
    EXPECT_EQ(written, "final\n");
}

TEST(TerminalFollowDisplay, CutsAFrameToTheTerminalsSize) {
    std::string written;
    TerminalFollowDisplay display = displayWritingTo(written, ChartSize{4, 2});
    written.clear();
    display.showFrame("abcdef\n\x1b[34m\u2800\u2801\x1b[39m\u2802\u2803\u2804\nthird\n");
    EXPECT_EQ(written,
              "\x1b[Habcd\x1b[K\r\n\x1b[34m\u2800\u2801\x1b[39m\u2802\u2803\x1b[39m\x1b[K\x1b[J");
}

}  // namespace
}  // namespace dmm::prn
