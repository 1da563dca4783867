// dmmprn --follow: the plot or the summary of a log kept up to date while the log grows, and
// its readings handed on to the outputs (the sinks) as they come.
//
// The view re-reads the log whenever the change notice says it may have changed (and once a
// second where changes cannot be seen), and reads only what was added. It draws again at most
// once a second, the first time at once, and at once after the terminal was taken back from a
// stop. Every deadline is a timer of the waiter, on its clock, that does its work when it
// fires; the wait condition only reads what the sources collected.
//
// The view alone decides what is new. A run is its opening line: each reading of a run is
// handed on once, as soon as its record is whole in the file, with its times
// (follow/stream_times.h); a last reading followed by the stop mark alone waits for the
// closing line, which gives it its time. A log that is
// replaced by a file that begins with the same opening line (a copy over it, a copy renamed into
// place) holds the same run: it goes on after the last reading handed on, and a same run that has
// become shorter is said once, not handed on again. A log with another opening line is a new run:
// the one before is cut short, and the view starts over with a line that says so. A log that is not
// there yet, empty, not a log or far too large is waited for with a line that says what is awaited;
// a missing or unreadable file does not end the run it held.
//
// The view ends when the log's closing line has been read, with the final picture. A closing
// line whose CR has come but not its LF is given a short grace for the LF (the logger writes
// it with the next block) before the view ends with what it has. A termination signal ends it
// from the wait (ProgramEnd).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dmmprn/follow/log_follower.h"
#include "dmmprn/follow/reading_sink.h"
#include "dmmprn/follow/stream_times.h"
#include "dmmprn/output/chart_look.h"
#include "dmmprn/reading/log_parser.h"
#include "dmmprn/reading/reading_record.h"
#include "dmmprn/reading/unit_series.h"
#include "wait/waiter.h"

namespace dmm::prn {

// Tells the view when to re-read the log. A source that cannot see changes by itself (no
// inotify for that folder) asks to be re-read once a second instead.
class ChangeNotice : public WaitSource {
public:
    // True once after each change that collect() saw since the last call. Asked from a wait
    // condition, so it makes no system call.
    virtual bool takeChange() = 0;
    // Brings the notice up to date with the file system (watches set anew, links followed)
    // before the view re-reads the log.
    virtual void refresh() = 0;
    // How long the view may wait without re-reading; nothing when changes are always seen.
    virtual std::optional<Duration> rereadInterval() = 0;

protected:
    ChangeNotice() = default;
    ChangeNotice(const ChangeNotice&) = default;
    ChangeNotice& operator=(const ChangeNotice&) = default;
    ~ChangeNotice() = default;
};

// The UTC clock, which only tells how long a run had been going when the view first saw it.
class WallClock {
public:
    virtual ~WallClock() = default;
    // Milliseconds since 1970-01-01 00:00:00 UTC.
    virtual std::int64_t utcMilliseconds() const = 0;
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

// A line for the user beside the outputs (standard error): what the view waits for and what
// happened to the log, where no live display shows it.
using NoteLine = std::function<void(const std::string& line)>;

struct FollowWiring {
    LogFollower& follower;
    ChangeNotice& changes;
    Waiter& waiter;  // its clock is the view's
    FollowDisplay& display;
    const WallClock& wallClock;
    const LogZone& zone;
    std::vector<ReadingSink*> sinks;
    NoteLine note;
};

class FollowView {
public:
    // `name` is the log's name as the user gave it, for the waiting lines. Without `view`
    // nothing is drawn or shown.
    FollowView(FollowWiring wiring, ViewText view, const std::string& name);

    // Returns once the closing line has been read and the final text shown: the log as it
    // was read last, for what its end tells.
    ParsedLog run();

    // The terminal is the view's again (after a stop): draw the whole view at once.
    void redrawWhole();

    static constexpr Duration drawInterval = std::chrono::seconds(1);
    static constexpr Duration lineEndGrace = std::chrono::seconds(2);

private:
    // A deadline of the view that does its work when its time has come.
    class Deadline final : public WaitTimer {
    public:
        Deadline(std::function<std::optional<Duration>()> due, std::function<void()> work)
            : due_(std::move(due)), work_(std::move(work)) {}
        std::optional<Duration> dueAt() const override { return due_(); }
        void fire() override { work_(); }

    private:
        std::function<std::optional<Duration>()> due_;
        std::function<void()> work_;
    };

    void reread();
    void readLog(LogChange change);
    void waitFor(std::string line);
    void notice(std::string line);
    void say(const std::string& line) const;
    void beginRun(const ParsedLog& log);
    void settleReadings(const ParsedLog& log);
    void addRecords(const ParsedLog& log, std::size_t upTo);
    void endRun(RunEnding ending, const ParsedLog* log);
    void handOn();
    bool aSinkHasRoom() const;
    RunState stateAfter(std::size_t readings) const;
    void giveUpLineEnd();
    void finish();
    void draw();
    bool shownLive() const;
    std::string body(ChartSize size) const;
    std::string frame() const;
    std::optional<Duration> nextDrawTime() const;
    std::optional<Duration> nextRereadTime() const;
    std::optional<Duration> graceEndsAt() const;

    FollowWiring wiring_;
    ViewText view_;
    std::string name_;
    std::vector<std::string> notices_;
    GrowingLog growing_;  // of the follower's bytes of `parsedGeneration_`
    std::uint64_t parsedGeneration_ = 0;
    // The run's last parse, kept while the bytes that started over are no log yet.
    std::optional<GrowingLog> runBefore_;
    const ParsedLog* log_ = nullptr;  // in `growing_`, while the log is one
    std::string waitingFor_;          // what the view waits for while the log is none
    std::string waitNoted_;           // the waiting line said last beside the outputs

    // The run being followed: its readings' records, and how many each sink has taken.
    std::optional<RunId> run_;
    std::vector<ReadingRecord> records_;
    std::vector<std::size_t> handedOn_;
    std::optional<StreamTimes> times_;
    bool shorterSaid_ = false;
    bool unreadableSaid_ = false;

    bool busy_ = false;        // a re-read or the end is under way: no timer comes between
    bool viewChanged_ = true;  // since it was last drawn
    bool drawAtOnce_ = false;  // the terminal was taken again
    bool finished_ = false;
    std::optional<Duration> lastDrawn_;
    Duration lastReread_{0};
    std::optional<Duration> lineEndAwaitedSince_;
    Deadline drawTimer_;
    Deadline rereadTimer_;
    Deadline graceTimer_;
};

}  // namespace dmm::prn
