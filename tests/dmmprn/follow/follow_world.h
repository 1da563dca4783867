// The scripted world of the follow view's tests: a fake log that grows, is replaced or is
// missing, a fake clock that the waiter moves, a display that keeps every frame with its time,
// and the CSV rows and the lines said beside them as they went out.
#pragma once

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

#include "dmmprn/follow/follow_view.h"
#include "dmmprn/output/csv_stream.h"
#include "dmmprn/reading/log_time.h"
#include "support/fake_followed_file.h"
#include "support/log_bytes.h"
#include "support/scripted_waiter.h"

namespace dmm::prn::followworld {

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
inline std::int64_t stampMilliseconds(const char* date, const char* time) {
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
inline std::vector<std::string> blocksOf(const std::string& bytes) {
    std::vector<std::string> blocks;
    for (std::size_t at = 0; at < bytes.size(); at += 512) {
        blocks.push_back(bytes.substr(at, 512));
    }
    return blocks;
}

inline std::string completeRun(int readings, std::string_view start) {
    return LogBytes()
        .opening("03-01-2000", start)
        .records(readings)
        .stopMark()
        .reason(userAbortedText)
        .closing()
        .bytes();
}

// Blocks every `gap` from `from` on; the last one holds the closing line.
inline void writeInBlocks(World& world, const std::string& run, milliseconds from,
                          milliseconds gap) {
    milliseconds when = from;
    for (const std::string& block : blocksOf(run)) {
        world.change(when, [block](FakeFollowedFile& file) { file.append(block); });
        when += gap;
    }
}

}  // namespace dmm::prn::followworld
