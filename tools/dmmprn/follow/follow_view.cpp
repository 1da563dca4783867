/*
 * Turns a growing log into records for the sinks and text for the display. run() registers its
 * sources and timers with the waiter and loops: reread() fetches the bytes, readLog() parses them
 * and settles the run, and handOn() gives each sink as many records as it has room for. records_
 * holds the current run, with handedOn_ as each sink's position in it, while log_ points into
 * growing_ and is null when there is no log to show. Timers do their work inside the wait, and
 * busy_ holds them back during a re-read or the end.
 */
#include "dmmprn/follow/follow_view.h"

#include <algorithm>
#include <span>
#include <utility>
#include <variant>

#include "dmmprn/output/run_summary.h"
#include "dmmprn/output/text_forms.h"
#include "dmmprn/reading/log_time.h"

namespace dmm::prn {
namespace {

// The latest lines that say the log was replaced; older ones make room for the chart.
constexpr std::size_t keptNotices = 3;

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

ChartSize withoutRows(ChartSize size, std::size_t rows) {
    // Rows stop at zero: 24 rows less 4 leave 20, and 3 rows less 4 leave 0 rather than a negative
    // height.
    size.rows -= static_cast<int>(std::min<std::size_t>(rows, static_cast<std::size_t>(size.rows)));
    return size;
}

// The file ends between the closing line's CR and its LF, or inside them.
bool awaitsLineEnd(const ParsedLog& log) {
    return log.end && log.ending == Ending::cutShort;
}

// Sets a flag for as long as it lives, however the work it guards ends.
class WhileBusy {
public:
    // Guards must not nest, as the inner one would clear the flag early. reread() and
    // giveUpLineEnd() each hold one, and neither calls the other.
    explicit WhileBusy(bool& flag) : flag_(flag) { flag_ = true; }
    ~WhileBusy() { flag_ = false; }
    WhileBusy(const WhileBusy&) = delete;
    WhileBusy& operator=(const WhileBusy&) = delete;

private:
    bool& flag_;
};

}  // namespace

FollowView::FollowView(FollowWiring wiring, ViewText view, const std::string& name)
    : wiring_(std::move(wiring)),
      view_(std::move(view)),
      name_(visibleReply(name)),
      drawTimer_([this] { return nextDrawTime(); }, [this] { draw(); }),
      rereadTimer_([this] { return nextRereadTime(); }, [this] { reread(); }),
      graceTimer_([this] { return graceEndsAt(); }, [this] { giveUpLineEnd(); }) {}

ParsedLog FollowView::run() {
    // All of them end with the view, also when a signal ends it.
    Waiter& waiter = wiring_.waiter;
    const WatchedWhileAlive watching(waiter, wiring_.changes);
    const ResizeAction resize(waiter, [this] { viewChanged_ = true; });
    const TimedWhileAlive drawing(waiter, drawTimer_);
    const TimedWhileAlive rereading(waiter, rereadTimer_);
    const TimedWhileAlive grace(waiter, graceTimer_);
    reread();
    while (!finished_) {
        handOn();
        bool changed = false;
        waiter.waitUntil(
            [&] {
                // takeChange() answers true once per change, and the condition may be asked
                // several times in one wait, so the answer is kept in `changed` until the loop
                // acts on it.
                changed = wiring_.changes.takeChange() || changed;
                return changed || finished_ || aSinkHasRoom();
            },
            std::nullopt);
        if (changed && !finished_) {
            reread();
        }
    }
    return log_ != nullptr ? *log_ : ParsedLog{};
}

void FollowView::redrawWhole() {
    viewChanged_ = true;
    drawAtOnce_ = true;
}

void FollowView::reread() {
    const WhileBusy busy(busy_);
    // Watches are renewed before the bytes are read, so that a change made after the read is still
    // noticed.
    wiring_.changes.refresh();
    const LogChange change = wiring_.follower.update();
    lastReread_ = wiring_.waiter.now();
    // Without a change there is nothing to do once a log or a waiting line is held. The first call
    // has neither and goes on, so the view has something to show from the start.
    if (change == LogChange::none && (log_ != nullptr || !waitingFor_.empty())) {
        return;
    }
    viewChanged_ = true;
    readLog(change);
    if (log_ != nullptr && log_->end && !awaitsLineEnd(*log_)) {
        finish();
    }
}

void FollowView::readLog(LogChange change) {
    const LogFollower& follower = wiring_.follower;
    // log_ points into growing_, which is moved from, replaced or updated below. Clearing it first
    // means that no early return leaves it dangling, and that body() then shows the waiting line.
    log_ = nullptr;
    if (change == LogChange::vanished) {
        notice("The log was removed; the view goes on when it is there again.");
    }
    if (!follower.exists()) {
        waitFor("Waiting for " + name_ + " to be there.");
        return;
    }
    if (follower.bytes().empty()) {
        waitFor(name_ + " is empty: waiting for the first block of the run.");
        return;
    }
    if (follower.tooLarge()) {
        waitFor(name_ +
                " is far larger than a log of 8000 readings: waiting for a run to "
                "replace it.");
        return;
    }
    if (follower.generation() != parsedGeneration_) {
        // The bytes started over: the same run copied over, or another one.
        if (!runBefore_ && std::holds_alternative<ParsedLog>(growing_.parsed())) {
            // The first parse kept stays until a log is read again: if the new bytes are no log,
            // and are then replaced once more, the run before can still be completed from here.
            runBefore_ = std::move(growing_);
        }
        growing_ = GrowingLog();
        parsedGeneration_ = follower.generation();
    }
    growing_.update(follower.bytes());
    if (const auto* notALog = std::get_if<NotALog>(&growing_.parsed())) {
        waitFor(name_ + " is not a reading log: " + notALog->reason +
                ". Waiting for a run to replace it.");
        return;
    }
    waitingFor_.clear();
    waitNoted_.clear();
    log_ = &std::get<ParsedLog>(growing_.parsed());
    if (run_ && RunId::of(log_->start) != *run_) {
        // This comes before beginRun(), which clears records_. The earlier parse supplies the
        // readings that were still held back, so the sinks get them before the run is reported as
        // cut short.
        endRun(RunEnding::cutShort,
               runBefore_ ? &std::get<ParsedLog>(runBefore_->parsed()) : nullptr);
        notice("The log was replaced: a new run started, and the view starts over.");
    }
    runBefore_.reset();
    if (!run_) {
        beginRun(*log_);
    }
    settleReadings(*log_);
    wiring_.follower.settle(growing_.settledBytes());
    if (log_->ending == Ending::unreadable && !log_->end && !std::exchange(unreadableSaid_, true)) {
        say(name_ + ": " + endingNote(*log_) + " Waiting for more, or for a run to replace it.");
    }
    if (awaitsLineEnd(*log_)) {
        // The first sighting is kept, so further re-reads of the same unfinished ending do not
        // push the end of the grace back.
        lineEndAwaitedSince_ = lineEndAwaitedSince_.value_or(wiring_.waiter.now());
    } else {
        lineEndAwaitedSince_.reset();
    }
    handOn();
}

void FollowView::waitFor(std::string line) {
    waitingFor_ = std::move(line);
    // Re-reads can meet the same state again and again, so a line is said only when it differs
    // from the last one. Reading a log clears waitNoted_, and the same wait is then said anew.
    if (!shownLive() && waitingFor_ != waitNoted_) {
        waitNoted_ = waitingFor_;
        say(waitingFor_);
    }
}

void FollowView::notice(std::string line) {
    if (!shownLive()) {
        say(line);
    }
    notices_.push_back(std::move(line));
    if (notices_.size() > keptNotices) {
        notices_.erase(notices_.begin());
    }
}

void FollowView::say(const std::string& line) const {
    if (wiring_.note) {
        wiring_.note(line);
    }
}

void FollowView::beginRun(const ParsedLog& log) {
    run_ = RunId::of(log.start);
    records_.clear();
    handedOn_.assign(wiring_.sinks.size(), 0);
    times_.reset();
    shorterSaid_ = false;
    unreadableSaid_ = false;
    // Without a readable start moment times_ stays empty, and the run's records are made without
    // times.
    if (const auto start = stampSeconds(log.start)) {
        const std::int64_t startMilliseconds = *start * 1000;
        times_.emplace(
            startMilliseconds,
            elapsedAtSight(startMilliseconds, wiring_.wallClock.utcMilliseconds(), wiring_.zone),
            wiring_.waiter.now());
    }
    for (ReadingSink* sink : wiring_.sinks) {
        sink->runBegan(*run_);
    }
}

void FollowView::settleReadings(const ParsedLog& log) {
    std::size_t settled = std::min(growing_.settledReadings(), log.readings.size());
    // After the stop mark only the reason and the closing line can come: the last reading
    // waits for the closing line, whose moment is then its time.
    if (!log.end && log.stopMark && settled > 0 && settled == log.readings.size()) {
        // With 5 readings and a stop mark 4 are settled here; the fifth follows when the closing
        // line is read.
        --settled;
    }
    // With 50 records made and 40 readings in the file, nothing is added until more than 50 have
    // settled, as addRecords() goes on from the record count.
    if (settled < records_.size()) {
        if (!std::exchange(shorterSaid_, true)) {
            say(name_ + " holds the same run (" + run_->text + ") with " + std::to_string(settled) +
                " readings, fewer than the " + std::to_string(records_.size()) +
                " handed on already; they are not handed on again.");
        }
        return;
    }
    addRecords(log, settled);
}

// Makes records for the readings from records_.size() up to `upTo`, which must not exceed the
// log's readings. With 10 records and `upTo` 12, it asks times_ for 2 moments and appends readings
// 10 and 11, counted from 0.
void FollowView::addRecords(const ParsedLog& log, std::size_t upTo) {
    if (upTo <= records_.size()) {
        return;
    }
    const std::size_t count = upTo - records_.size();
    bool timed = times_.has_value();
    std::optional<std::int64_t> closing;
    if (log.end && upTo == log.readings.size()) {
        // A closing line that names no moment after the start leaves the times out, as in
        // the finished log's table.
        const auto timeline = runTimeline(log);
        timed = timed && timeline.has_value();
        if (timeline) {
            closing = timeline->startMilliseconds() + timeline->durationSeconds() * 1000;
        }
    }
    std::vector<RowTime> times;
    if (timed) {
        times = times_->next(count, wiring_.waiter.now(), closing);
    }
    for (std::size_t index = 0; index < count; ++index) {
        // records_ grows with each pass, so its size is the index of the next reading, while
        // `index` counts only within this batch's times.
        const Reading& reading = log.readings[records_.size()];
        records_.push_back(readingRecord(
            *run_, reading, timed ? std::optional(times[index]) : std::nullopt, wiring_.zone));
    }
}

void FollowView::endRun(RunEnding ending, const ParsedLog* log) {
    if (!run_) {
        return;
    }
    if (log != nullptr) {
        // All remaining readings are taken, also those settleReadings() held back, since no later
        // call can add to this run.
        addRecords(*log, log->readings.size());
    }
    RunState state = stateAfter(records_.size());
    state.ending = ending;
    if (ending == RunEnding::closed && log != nullptr) {
        state = runState(*log, records_.size(), state.last, wiring_.zone);
    }
    for (std::size_t index = 0; index < wiring_.sinks.size(); ++index) {
        ReadingSink& sink = *wiring_.sinks[index];
        const std::size_t from = handedOn_[index];
        if (from < records_.size()) {
            // What is left goes out whatever room() says, because runEnded() follows and a sink
            // gets nothing of this run after it.
            sink.readings(std::span(records_).subspan(from), state);
        }
        handedOn_[index] = records_.size();
        sink.runEnded(state);
    }
    // Reset last, as stateAfter() reads run_. From here handOn() does nothing, and a second
    // endRun() returns at once.
    run_.reset();
}

void FollowView::handOn() {
    if (!run_) {
        return;
    }
    for (std::size_t index = 0; index < wiring_.sinks.size(); ++index) {
        ReadingSink& sink = *wiring_.sinks[index];
        const std::size_t from = handedOn_[index];
        // With 10 records, 7 of them taken and room for 2, the sink gets records 7 and 8 and the
        // state after 9 readings, not after the newest one.
        const std::size_t count = std::min(records_.size() - from, sink.room());
        if (count > 0) {
            handedOn_[index] = from + count;
            sink.readings(std::span(records_).subspan(from, count), stateAfter(from + count));
        }
    }
}

// True only when handOn() would hand something on. A looser test would wake run() over and over
// with nothing to do.
bool FollowView::aSinkHasRoom() const {
    for (std::size_t index = 0; index < wiring_.sinks.size() && run_; ++index) {
        if (handedOn_[index] < records_.size() && wiring_.sinks[index]->room() > 0) {
            return true;
        }
    }
    return false;
}

// Needs a current run and at most records_.size() readings; with none, `last` stays empty.
RunState FollowView::stateAfter(std::size_t readings) const {
    RunState state;
    state.run = *run_;
    state.readings = readings;
    if (readings > 0) {
        state.last = records_[readings - 1];
    }
    return state;
}

void FollowView::giveUpLineEnd() {
    const WhileBusy busy(busy_);
    lineEndAwaitedSince_.reset();
    finish();
}

void FollowView::finish() {
    // The sinks get their last readings and the end of the run before the final text is shown.
    endRun(RunEnding::closed, log_);
    if (view_) {
        const ChartSize size = withoutRows(wiring_.display.size(), notices_.size());
        wiring_.display.finish(joined(notices_) + body(size));
    }
    finished_ = true;
}

void FollowView::draw() {
    viewChanged_ = false;
    drawAtOnce_ = false;
    lastDrawn_ = wiring_.waiter.now();
    wiring_.display.showFrame(frame());
}

bool FollowView::shownLive() const {
    return view_ && wiring_.display.live();
}

std::string FollowView::body(ChartSize size) const {
    return log_ != nullptr ? view_(*log_, shapeRun(*log_), size) : waitingFor_ + "\n";
}

std::string FollowView::frame() const {
    const std::string status = "Following " + name_ + " until its closing line; Ctrl-C ends.";
    // The extra row is the status line's: 24 rows with 2 notices leave 21 for the body.
    const ChartSize size = withoutRows(wiring_.display.size(), notices_.size() + 1);
    return status + "\n" + joined(notices_) + body(size);
}

std::optional<Duration> FollowView::nextDrawTime() const {
    if (busy_ || finished_ || !viewChanged_ || !shownLive()) {
        return std::nullopt;
    }
    // Never drawn: due since ever (a time read now would lie ahead of the waiter's own).
    return lastDrawn_ && !drawAtOnce_ ? *lastDrawn_ + drawInterval : Duration::zero();
}

std::optional<Duration> FollowView::nextRereadTime() const {
    const auto interval = wiring_.changes.rereadInterval();
    if (busy_ || finished_ || !interval) {
        return std::nullopt;
    }
    // Counted from the last re-read whatever caused it, so a re-read after a noticed change also
    // puts this one off.
    return lastReread_ + *interval;
}

std::optional<Duration> FollowView::graceEndsAt() const {
    if (busy_ || finished_ || !lineEndAwaitedSince_) {
        return std::nullopt;
    }
    // An unfinished line end first seen at 30 s ends the view at 32 s, unless a re-read completes
    // it before.
    return *lineEndAwaitedSince_ + lineEndGrace;
}

}  // namespace dmm::prn
