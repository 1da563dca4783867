// The display of dmmprn --follow on its standard output.
//
// On a terminal the view lives on the alternate screen, with the cursor hidden, and each
// frame is drawn over the last one from the top left (every line cleared to its end, and
// below the frame), and cut to the terminal's size, so the terminal never scrolls. When the view
// ends, in any way, the display leaves the alternate screen and shows the cursor again, and the
// terminal shows what it showed before; the final text is written there after. A stop for job
// control gives the terminal back in the same way, and going on takes it again. Any other
// output only gets the final text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "dmmprn/follow/follow_view.h"

namespace dmm::prn {

class TerminalFollowDisplay final : public FollowDisplay {
public:
    using Write = std::function<void(std::string_view bytes)>;
    using Size = std::function<ChartSize()>;

    // `writeAtOnce`, where given, writes the sequences that give the terminal back and take it
    // again without waiting for room: they are written inside the job-control stop, and as
    // the display goes, when the program may be ending on a signal.
    TerminalFollowDisplay(bool live, Write write, Size size, Write writeAtOnce = {});
    ~TerminalFollowDisplay() override;
    TerminalFollowDisplay(const TerminalFollowDisplay&) = delete;
    TerminalFollowDisplay& operator=(const TerminalFollowDisplay&) = delete;

    bool live() const override { return live_; }
    ChartSize size() const override { return size_(); }
    void showFrame(const std::string& frame) override;
    void finish(const std::string& text) override;

    // The program stops: the normal screen and the cursor back for the shell.
    void giveBack();
    // The program goes on: the alternate screen again, for a frame drawn whole.
    void takeAgain();

    static constexpr std::string_view enterSequence = "\x1b[?1049h\x1b[?25l";
    static constexpr std::string_view leaveSequence = "\x1b[?25h\x1b[?1049l";

private:
    void leave(const Write& write);

    bool live_;
    bool onAlternateScreen_ = false;
    bool givenBack_ = false;
    Write write_;
    Size size_;
    Write writeAtOnce_;
};

}  // namespace dmm::prn
