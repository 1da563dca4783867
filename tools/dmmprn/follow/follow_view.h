// dmmprn --follow: the plot or the summary of a log kept up to date while the log grows, and
// the stream of its CSV rows.
//
// The view looks at the log whenever the change notice says it may have changed, and reads
// only what was added. It draws again at most once a second, the first time at once, and at
// once after the terminal was taken back from a stop. The stream gets the CSV header at the
// start and each reading's row as soon as its record is whole in the file; a new run goes on
// under the same header, its reading numbers starting again at 1. The rows of each look get
// times spread up to the moment of that look on the wall clock (follow/stream_times.h); a new
// run's times start from its own opening line.
//
// The view ends when the log's closing line has been read, with the final picture. A closing
// line whose CR has come but not its LF is given a short grace for the LF (the logger writes
// it with the next block) before the view ends with what it has. A termination signal ends it
// from the wait (ProgramEnd). A replaced log starts the view over and adds a line that says
// so; a log that is not there yet, or not yet a log, is waited for with a line that says what
// is awaited. Every deadline is a timer of the waiter, on its clock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dmmprn/follow/log_follower.h"
#include "dmmprn/follow/reading_sink.h"
#include "dmmprn/follow/stream_times.h"
#include "dmmprn/output/chart_look.h"
#include "dmmprn/reading/log_parser.h"
#include "dmmprn/reading/unit_series.h"
#include "wait/waiter.h"

namespace dmm::prn {

// Tells the view when to look at the log again. A source that cannot see changes by itself
// (no inotify for that folder) asks to be looked at once a second instead.
class ChangeNotice : public WaitSource {
public:
    // True once after each change seen since the last call.
    virtual bool takeChange() = 0;
    // How long the view may wait without looking; nothing when changes are always seen.
    virtual std::optional<Duration> lookInterval() = 0;

protected:
    ChangeNotice() = default;
    ChangeNotice(const ChangeNotice&) = default;
    ChangeNotice& operator=(const ChangeNotice&) = default;
    ~ChangeNotice() = default;
};

// The local wall time, which the stream's row times end at.
class WallClock {
public:
    virtual ~WallClock() = default;
    // Milliseconds since 1970-01-01 00:00:00 of the local date and time, counted on the plain
    // calendar the log's stamps are read on (no time zone or daylight saving rule enters).
    virtual std::int64_t localMilliseconds() const = 0;
};

// Where the view goes: a live terminal redraws each frame in place; any other output only
// gets the final text.
class FollowDisplay {
public:
    virtual ~FollowDisplay() = default;
    virtual bool live() const = 0;
    virtual ChartSize size() const = 0;
    virtual void showFrame(const std::string& frame) = 0;
    virtual void finish(const std::string& text) = 0;
};

// What the view shows of one state of the log, in `size` (rows for the plot).
using ViewText =
    std::function<std::string(const ParsedLog& log, const ShapedRun& run, ChartSize size)>;

// Where the CSV rows go, as they come.
using RowStream = std::function<void(std::string_view rows)>;

struct FollowParts {
    LogFollower& follower;
    ChangeNotice& changes;
    Waiter& waiter;  // its clock is the view's
    FollowDisplay& display;
    const WallClock& wallClock;  // for the stream's row times
};

class FollowView {
public:
    // `name` is the log's name as the user gave it, for the waiting lines. Without `view`
    // nothing is drawn or shown; without `rows` nothing is streamed.
    FollowView(const FollowParts& parts, ViewText view, const std::string& name,
               RowStream rows = {}, ReadingSink* sink = nullptr);

    // The view goes on after the run's closing line, for a run that replaces it, until a
    // signal ends it.
    void followPastTheEnd() { pastTheEnd_ = true; }

    // Returns once the closing line has been read and the final text shown.
    void run();

    // The terminal is the view's again (after a stop): draw the whole view at once.
    void redrawWhole();

    static constexpr Duration drawInterval = std::chrono::seconds(1);
    static constexpr Duration lineEndGrace = std::chrono::seconds(2);

private:
    // A deadline of the view: when it is due, it raises its flag, which ends the wait.
    class Deadline final : public WaitTimer {
    public:
        Deadline(std::function<std::optional<Duration>()> due, bool& flag)
            : due_(std::move(due)), flag_(flag) {}
        std::optional<Duration> dueAt() const override { return flag_ ? std::nullopt : due_(); }
        void fire() override { flag_ = true; }

    private:
        std::function<std::optional<Duration>()> due_;
        bool& flag_;
    };

    void look();
    void startOver();
    void streamSettledRows();
    void endForSink(RunEnding ending);
    std::vector<std::optional<RowTime>> nextRowTimes(std::size_t count);
    void draw();
    bool ended() const;
    std::string body(ChartSize size) const;
    std::string frame() const;
    std::optional<Duration> drawDueAt() const;
    std::optional<Duration> lookDueAt() const;
    std::optional<Duration> graceEndsAt() const;

    FollowParts parts_;
    ViewText view_;
    std::string name_;
    RowStream rows_;
    ReadingSink* sink_;
    bool pastTheEnd_ = false;
    bool sinkBegan_ = false;
    bool sinkEnded_ = false;
    std::optional<ReadingRecord> lastRecord_;
    std::vector<std::string> notices_;
    GrowingLog growing_;
    const ParsedLog* log_ = nullptr;  // in `growing_`, while the log is one
    std::string notALog_;
    std::size_t streamed_ = 0;             // readings of this run whose rows are out
    std::optional<StreamTimes> rowTimes_;  // of this run, once its first rows are out
    bool drawDue_ = true;                  // the view changed since it was last drawn
    bool drawNow_ = false;
    bool lookNow_ = false;
    bool graceOver_ = false;
    bool resized_ = false;
    std::optional<Duration> lastDrawn_;
    Duration lastLooked_{0};
    std::optional<Duration> lineEndAwaitedSince_;
    Deadline drawTimer_;
    Deadline lookTimer_;
    Deadline graceTimer_;
};

}  // namespace dmm::prn
