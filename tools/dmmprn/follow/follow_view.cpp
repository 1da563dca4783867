#include "dmmprn/follow/follow_view.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "dmmprn/output/csv_table.h"
#include "dmmprn/output/text_forms.h"
#include "dmmprn/reading/log_time.h"
#include "dmmprn/reading/reading_record.h"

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
    size.rows -= static_cast<int>(std::min<std::size_t>(rows, static_cast<std::size_t>(size.rows)));
    return size;
}

// The file ends between the closing line's CR and its LF, or inside them.
bool awaitsLineEnd(const ParsedLog& log) {
    return log.end && log.ending == Ending::cutShort;
}

}  // namespace

FollowView::FollowView(const FollowParts& parts, ViewText view, const std::string& name,
                       RowStream rows)
    : parts_(parts),
      view_(std::move(view)),
      name_(visibleReply(name)),
      rows_(std::move(rows)),
      drawTimer_([this] { return drawDueAt(); }, drawNow_),
      lookTimer_([this] { return lookDueAt(); }, lookNow_),
      graceTimer_([this] { return graceEndsAt(); }, graceOver_) {}

void FollowView::run() {
    // All of them end with the view, also when a signal ends it.
    const WatchedWhileAlive watching(parts_.waiter, parts_.changes);
    const ResizeAction resize(parts_.waiter, [this] { resized_ = true; });
    const TimedWhileAlive drawing(parts_.waiter, drawTimer_);
    const TimedWhileAlive looking(parts_.waiter, lookTimer_);
    const TimedWhileAlive grace(parts_.waiter, graceTimer_);
    if (rows_) {
        rows_(csvHeader());
    }
    look();
    for (;;) {
        if (ended()) {
            if (view_) {
                const ChartSize size = withoutRows(parts_.display.size(), notices_.size());
                parts_.display.finish(joined(notices_) + body(size));
            }
            return;
        }
        if (std::exchange(drawNow_, false)) {
            draw();
        }
        bool changed = false;
        parts_.waiter.waitUntil(
            [&] {
                changed = parts_.changes.takeChange() || changed;
                return changed || resized_ || drawNow_ || lookNow_ || graceOver_;
            },
            std::nullopt);
        if (std::exchange(resized_, false)) {
            drawDue_ = true;
        }
        if (changed || std::exchange(lookNow_, false)) {
            look();
        }
    }
}

void FollowView::redrawWhole() {
    drawDue_ = true;
    drawNow_ = true;
}

bool FollowView::ended() const {
    return log_ != nullptr && log_->end && (!awaitsLineEnd(*log_) || graceOver_);
}

void FollowView::draw() {
    if (view_ && parts_.display.live()) {
        parts_.display.showFrame(frame());
    }
    lastDrawn_ = parts_.waiter.now();
    drawDue_ = false;
}

void FollowView::startOver() {
    growing_ = GrowingLog();
    log_ = nullptr;
    streamed_ = 0;
    rowTimes_.reset();
    lineEndAwaitedSince_.reset();
    graceOver_ = false;
}

void FollowView::look() {
    const LogChange change = parts_.follower.update();
    lastLooked_ = parts_.waiter.now();
    if (change == LogChange::none && (log_ != nullptr || !notALog_.empty())) {
        return;
    }
    if (change == LogChange::replaced) {
        notices_.push_back("The log was replaced: a new run started, and the view starts over.");
    } else if (change == LogChange::vanished) {
        notices_.push_back("The log was removed; the view starts over when it is there again.");
    }
    if (notices_.size() > keptNotices) {
        notices_.erase(notices_.begin());
    }
    if (change != LogChange::grew && change != LogChange::none) {
        startOver();
    }
    drawDue_ = true;
    log_ = nullptr;
    const LogFollower& follower = parts_.follower;
    if (!follower.exists()) {
        notALog_ = "Waiting for " + name_ + " to be there.";
        return;
    }
    if (follower.bytes().empty()) {
        notALog_ = name_ + " is empty: waiting for the first block of the run.";
        return;
    }
    if (follower.tooLarge()) {
        notALog_ = name_ +
                   " is far larger than a log of 8000 readings: waiting for a run to "
                   "replace it.";
        return;
    }
    const auto& parsed = growing_.update(follower.bytes());
    if (const auto* notALog = std::get_if<NotALog>(&parsed)) {
        notALog_ = name_ + " is not a reading log: " + notALog->reason +
                   ". Waiting for a run to replace it.";
        return;
    }
    notALog_.clear();
    log_ = &std::get<ParsedLog>(parsed);
    streamSettledRows();
    if (awaitsLineEnd(*log_)) {
        lineEndAwaitedSince_ = lineEndAwaitedSince_.value_or(parts_.waiter.now());
    } else {
        lineEndAwaitedSince_.reset();
    }
}

void FollowView::streamSettledRows() {
    if (!rows_) {
        return;
    }
    const std::size_t settled = std::min(growing_.settledReadings(), log_->readings.size());
    if (streamed_ >= settled) {
        return;
    }
    const std::vector<std::optional<RowTime>> times = nextRowTimes(settled - streamed_);
    std::string rows;
    for (const std::optional<RowTime>& time : times) {
        const Reading& reading = log_->readings[streamed_++];
        rows += csvRow(readingRecord(RunId::of(log_->start), reading, time, UnknownZone()));
    }
    rows_(rows);
}

// The times of the next `count` rows of the run; none when its opening line names no real
// moment, as in the finished log's table.
std::vector<std::optional<RowTime>> FollowView::nextRowTimes(std::size_t count) {
    if (!rowTimes_) {
        const auto start = stampSeconds(log_->start);
        if (!start) {
            return std::vector<std::optional<RowTime>>(count);
        }
        rowTimes_.emplace(*start * 1000);
    }
    const bool endsTheRun = log_->end && streamed_ + count == log_->readings.size();
    const auto closing = endsTheRun ? stampSeconds(*log_->end) : std::nullopt;
    const std::vector<RowTime> times =
        rowTimes_->next(count, parts_.wallClock.localMilliseconds(),
                        closing ? std::optional(*closing * 1000) : std::nullopt);
    return {times.begin(), times.end()};
}

std::string FollowView::body(ChartSize size) const {
    return log_ != nullptr ? view_(*log_, shapeRun(*log_), size) : notALog_ + "\n";
}

std::string FollowView::frame() const {
    const std::string status = "Following " + name_ + " until its closing line; Ctrl-C ends.";
    const ChartSize size = withoutRows(parts_.display.size(), notices_.size() + 1);
    return status + "\n" + joined(notices_) + body(size);
}

std::optional<Duration> FollowView::drawDueAt() const {
    if (!drawDue_ || !view_ || !parts_.display.live()) {
        return std::nullopt;
    }
    // Never drawn: due since ever (a time read now would lie ahead of the waiter's own).
    return lastDrawn_ ? *lastDrawn_ + drawInterval : Duration::zero();
}

std::optional<Duration> FollowView::lookDueAt() const {
    const auto interval = parts_.changes.lookInterval();
    return interval ? std::optional<Duration>(lastLooked_ + *interval) : std::nullopt;
}

std::optional<Duration> FollowView::graceEndsAt() const {
    return lineEndAwaitedSince_ ? std::optional<Duration>(*lineEndAwaitedSince_ + lineEndGrace)
                                : std::nullopt;
}

}  // namespace dmm::prn
