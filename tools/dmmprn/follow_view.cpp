/*
 * Runs the loop that follows a log and shows it until its closing line is read. Looking and
 * drawing are separate: look() turns the follower's bytes into either a parsed log or a sentence
 * saying why there is none, and marks a drawing as due. The loop draws when enough time has
 * passed, then sleeps until a change, a resize or the next deadline.
 */
#include "dmmprn/follow_view.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "dmmprn/text_forms.h"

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
    // Taking 10 rows from 8 gives 0, not -2. The size passed in must not have negative rows, as
    // the cast would make them huge.
    size.rows -= static_cast<int>(std::min<std::size_t>(rows, static_cast<std::size_t>(size.rows)));
    return size;
}

}  // namespace

FollowView::FollowView(const FollowParts& parts, ViewText view, const std::string& name)
    : parts_(parts), view_(std::move(view)), name_(visibleReply(name)) {}

void FollowView::run() {
    // Both end with the view, also when a signal ends it.
    const WatchedWhileAlive watching(parts_.waiter, parts_.changes);
    // Only a flag is set here; the drawing is left to the loop.
    const ResizeAction resize(parts_.waiter, [this] { resized_ = true; });
    look();
    for (;;) {
        // Tested before drawing, so a log that is already complete at the first look goes straight
        // to the final text without a frame.
        if (log_ && log_->end) {
            const ChartSize size = withoutRows(parts_.display.size(), notices_.size());
            parts_.display.finish(joined(notices_) + body(size));
            return;
        }
        if (std::exchange(resized_, false)) {
            drawDue_ = true;
        }
        const Duration now = parts_.now();
        // A drawing that comes too soon stays due, and waitLimit() wakes the loop when its time
        // has come. Several changes within one interval thus share one frame.
        if (drawDue_ && (!lastDrawn_ || now - *lastDrawn_ >= drawInterval)) {
            if (parts_.display.live()) {
                parts_.display.showFrame(frame());
            }
            // Also done when nothing is shown, or the due drawing would keep waking the loop.
            lastDrawn_ = now;
            drawDue_ = false;
        }
        bool changed = false;
        parts_.waiter.waitUntil(
            [&] {
                // The notice is asked on each call, and a change seen earlier in the same wait is
                // kept even if a later call reports none.
                changed = parts_.changes.takeChange() || changed;
                return changed || resized_;
            },
            waitLimit());
        const auto interval = parts_.changes.lookInterval();
        // The timed look covers changes that bring no notice; without an interval, only notices
        // lead to a look.
        if (changed || (interval && parts_.now() - lastLooked_ >= *interval)) {
            look();
        }
    }
}

void FollowView::look() {
    const LogChange change = parts_.follower.update();
    lastLooked_ = parts_.now();
    // The first look at a missing file also reports none, but no sentence is set yet, so it goes
    // on to set one.
    if (change == LogChange::none && (log_ || !notALog_.empty())) {
        return;
    }
    if (change == LogChange::replaced) {
        notices_.push_back("The log was replaced: a new run started, and the view starts over.");
    } else if (change == LogChange::vanished) {
        notices_.push_back("The log was removed; the view starts over when it is there again.");
    }
    if (notices_.size() > keptNotices) {
        // One look adds at most one notice, so dropping one is enough.
        notices_.erase(notices_.begin());
    }
    drawDue_ = true;
    // Growth starts from scratch too: the whole copy is parsed again rather than only the new
    // bytes.
    log_.reset();
    run_ = {};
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
    auto parsed = parseLog(follower.bytes());
    if (const auto* notALog = std::get_if<NotALog>(&parsed)) {
        notALog_ = name_ + " is not a reading log: " + notALog->reason +
                   ". Waiting for a run to replace it.";
        return;
    }
    notALog_.clear();
    log_ = std::get<ParsedLog>(std::move(parsed));
    run_ = shapeRun(*log_);
}

std::string FollowView::body(ChartSize size) const {
    return log_ ? view_(*log_, run_, size) : notALog_ + "\n";
}

std::string FollowView::frame() const {
    const std::string status = "Following " + name_ + " until its closing line; Ctrl-C ends.";
    // The extra row is the status line's, so that status, notices and chart together fit the
    // window.
    const ChartSize size = withoutRows(parts_.display.size(), notices_.size() + 1);
    return status + "\n" + joined(notices_) + body(size);
}

// Gives the time to the nearest deadline, or nothing when there is none. A drawing allowed in 40
// ms and a look due in 900 ms give 40 ms.
std::optional<Duration> FollowView::waitLimit() const {
    const Duration now = parts_.now();
    std::optional<Duration> limit;
    if (drawDue_ && lastDrawn_) {
        limit = *lastDrawn_ + drawInterval - now;
    }
    if (const auto interval = parts_.changes.lookInterval()) {
        const Duration untilLook = lastLooked_ + *interval - now;
        limit = limit ? std::min(*limit, untilLook) : untilLook;
    }
    if (limit) {
        // A deadline already passed becomes a wait of zero instead of a negative one.
        limit = std::max(*limit, Duration::zero());
    }
    return limit;
}

}  // namespace dmm::prn
