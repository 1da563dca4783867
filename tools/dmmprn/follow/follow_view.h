// dmmprn --follow: the plot or the summary of a log kept up to date while the log grows.
//
// The view looks at the log whenever the change notice says it may have changed, and draws
// again at most once a second, the first time at once. It ends when the log's closing line
// has been read, with the final picture; a termination signal ends it from the wait
// (ProgramEnd). A replaced log starts the view over and adds a line that says so; a log that
// is not there yet, or not yet a log, is waited for with a line that says what is awaited.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dmmprn/follow/log_follower.h"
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

struct FollowParts {
    LogFollower& follower;
    ChangeNotice& changes;
    Waiter& waiter;
    FollowDisplay& display;
    std::function<Duration()> now;  // a steady clock
};

class FollowView {
public:
    // `name` is the log's name as the user gave it, for the waiting lines.
    FollowView(const FollowParts& parts, ViewText view, const std::string& name);

    // Returns once the closing line has been read and the final text shown.
    void run();

    static constexpr Duration drawInterval = std::chrono::seconds(1);

private:
    void look();
    std::string body(ChartSize size) const;
    std::string frame() const;
    std::optional<Duration> waitLimit() const;

    FollowParts parts_;
    ViewText view_;
    std::string name_;
    std::vector<std::string> notices_;
    std::optional<ParsedLog> log_;
    std::string notALog_;
    ShapedRun run_;
    bool drawDue_ = true;
    bool resized_ = false;
    std::optional<Duration> lastDrawn_;
    Duration lastLooked_{0};
};

}  // namespace dmm::prn
