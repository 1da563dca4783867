#include "console/console.h"

#include <algorithm>
#include <utility>

#include "console/input_line.h"
#include "console/key_decoder.h"
#include "console/renderer.h"
#include "console/screen.h"
#include "console/terminal.h"
#include "fault/exit_status.h"
#include "fault/failure.h"
#include "scope/on_scope_exit.h"

namespace dmm {
namespace {

constexpr std::string_view lineEnd = "\r";

}  // namespace

struct Console::State {
    Screen screen;
    Renderer renderer;
    KeyDecoder decoder;
    // Read at the opening and after each resize, not at every drawing: one system call less
    // per reading.
    TerminalSize terminalSize;
    bool cursorShown = false;
    int beeps = 0;
    // What the last drawing was made from, and when the last frame went out.
    std::uint64_t drawnRevision = 0;
    bool drawnCursorShown = false;
    bool repaintWanted = true;
    std::optional<Duration> lastFrameAt;
    // A frame is on its way to the display (its wait for room runs timers: not this one).
    bool sending = false;
    // The display took nothing for a whole frame's wait; it is not waited for again until it
    // takes output.
    bool displayStalled = false;
    // The waiter's poll count at the last pollKey (or when the console was made).
    std::uint64_t pollsAtLastKeyPoll = 0;
};

Console::Console(Terminal& terminal, Waiter& waiter)
    : terminal_(terminal), waiter_(waiter), state_(std::make_unique<State>()) {
    state_->pollsAtLastKeyPoll = waiter_.polls();
}

Console::~Console() = default;

void Console::terminalResized() {
    state_->terminalSize = terminal_.size();
    state_->renderer.invalidate();
    state_->repaintWanted = true;
}

void Console::open() {
    state_->terminalSize = terminal_.size();
    state_->screen.clear();
    state_->renderer.invalidate();
    refresh();
}

void Console::clear() {
    state_->screen.clear();
}

void Console::placeCursor(int row, int column) {
    state_->screen.placeCursor(row, column);
}

void Console::write(std::string_view text) {
    state_->screen.write(text);
}

int Console::column() const {
    return state_->screen.column();
}

int Console::width() const {
    return columns;
}

int Console::row() const {
    return state_->screen.row();
}

void Console::beep() {
    ++state_->beeps;
}

// In the reading loop the reply's wait has just polled the terminal and collected what was
// there; a poll of its own would only cost a system call per reading.
std::string Console::pollKey() {
    if (state_->pollsAtLastKeyPoll == waiter_.polls()) {
        waiter_.collectReady();
    }
    state_->pollsAtLastKeyPoll = waiter_.polls();
    KeyDecoder& decoder = state_->decoder;
    decoder.resolveIfDue(terminal_.now());
    return decoder.takeKey();
}

std::string Console::waitKey() {
    return nextKey("Console::waitKey");
}

void Console::discardTypeAhead() {
    waiter_.collectReady();
    state_->decoder.discardKeys();
}

bool Console::interactive() const {
    return terminal_.inputIsTerminal() && terminal_.outputIsTerminal();
}

std::string Console::rowText(int row) const {
    if (row < 1 || row > rows) {
        raiseFailure(FailureKind::illegalFunctionCall, "Console::rowText");
    }
    return state_->screen.rowText(row);
}

void Console::refresh() {
    State& state = *state_;
    const int beeps = std::exchange(state.beeps, 0) + state.screen.takeBeeps();
    const std::string bytes =
        state.renderer.render(state.screen, state.terminalSize, state.cursorShown, beeps);
    state.drawnRevision = state.screen.revision();
    state.drawnCursorShown = state.cursorShown;
    state.repaintWanted = false;
    if (bytes.empty()) {
        return;
    }
    state.lastFrameAt = waiter_.now();
    sendToDisplay(bytes);
}

// A frame that does not reach the display whole (it stalled or has gone, or a signal ended
// the program during the wait) is repainted with the next drawing; a display that takes
// nothing is not retried until the screen changes again.
void Console::sendToDisplay(std::string_view bytes) {
    State& state = *state_;
    bool whole = false;
    state.sending = true;
    const OnScopeExit sent([&] {
        state.sending = false;
        if (!whole) {
            state.renderer.invalidate();
        }
    });
    auto writeSome = [&] {
        const std::size_t taken = terminal_.writeSome(bytes);
        bytes.remove_prefix(taken);
        if (taken > 0) {
            state.displayStalled = false;
        }
        return taken > 0 || terminal_.outputLost();
    };
    writeSome();
    while (!bytes.empty()) {
        if (terminal_.outputLost() || state.displayStalled) {
            return;
        }
        if (!waiter_.waitForRoom(terminal_.outputDescriptor(), writeSome, slowDisplayWait)) {
            state.displayStalled = true;
            return;
        }
    }
    whole = true;
}

bool Console::displayBehind() const {
    const State& state = *state_;
    return state.repaintWanted || state.beeps > 0 ||
           state.screen.revision() != state.drawnRevision ||
           state.cursorShown != state.drawnCursorShown;
}

std::optional<Duration> Console::dueAt() const {
    if (state_->sending || !displayBehind()) {
        return std::nullopt;
    }
    const auto& last = state_->lastFrameAt;
    return last ? *last + frameInterval : Duration::zero();
}

void Console::fire() {
    refresh();
}

int Console::waitDescriptor() const {
    return terminal_.inputDescriptor();
}

void Console::collect() {
    std::string bytes;
    terminal_.readAvailable(bytes);
    KeyDecoder& decoder = state_->decoder;
    decoder.feed(bytes, terminal_.now());
    if (terminal_.inputEnded()) {
        decoder.resolvePending();
    }
    if (decoder.takeDropped() > 0) {
        beep();
    }
}

// Waits for the next key. A sequence begun but not finished gets its pause; when no byte
// came during the pause, it is resolved (a lone Esc becomes the Esc key).
std::string Console::nextKey(std::string_view location) {
    KeyDecoder& decoder = state_->decoder;
    for (;;) {
        decoder.resolveIfDue(terminal_.now());
        if (decoder.hasKey()) {
            return decoder.takeKey();
        }
        if (terminal_.inputEnded()) {
            raiseFailure(FailureKind::inputPastEnd, location);
        }
        refresh();  // the operator sees everything before being waited for
        if (!decoder.hasPending()) {
            waiter_.waitUntil(
                [&] { return decoder.hasKey() || decoder.hasPending() || terminal_.inputEnded(); },
                std::nullopt);
            continue;
        }
        const Duration deadline = decoder.pendingDeadline();
        const Duration remaining = std::max(deadline - terminal_.now(), Duration::zero());
        const bool moved = waiter_.waitUntil(
            [&] {
                return decoder.hasKey() || !decoder.hasPending() ||
                       decoder.pendingDeadline() != deadline || terminal_.inputEnded();
            },
            remaining);
        if (!moved && decoder.hasPending() && decoder.pendingDeadline() == deadline) {
            decoder.resolvePending();
        }
    }
}

std::string Console::inputLine(std::string_view prompt) {
    for (;;) {
        write(prompt);
        write("? ");
        const std::string line = editLine();
        if (auto item = parseInputItem(line)) {
            return std::move(*item);
        }
        write(lineEnd);
        write("Redo from start");
        write(lineEnd);
    }
}

namespace {

// Where the edited text stands on the screen: the row and column of its first character's
// cell (column 41 when the prompt left a wrap pending).
struct TextStart {
    int row;
    int column;
    long scrolls;
};

}  // namespace

// Echoes the editor's text from its start, blanks what is left of a longer earlier text,
// and places the cursor at the editor's cursor.
class Console::LineEcho {
public:
    explicit LineEcho(Screen& screen)
        : screen_(screen), start_{screen.row(), screen.column(), screen.scrollCount()} {}

    void show(const LineEditor& editor) {
        followScrolling();
        screen_.restoreCursor(start_.row, start_.column);
        for (const char character : editor.text()) {
            screen_.writeGlyph(static_cast<std::uint8_t>(character));
        }
        for (std::size_t i = editor.text().size(); i < shown_; ++i) {
            screen_.writeGlyph(Screen::blank);
        }
        followScrolling();
        shown_ = editor.text().size();
        placeAt(editor.cursor(), editor.text().size());
    }

    // The cursor after the last character, for what follows the line.
    void placeAtEnd(const LineEditor& editor) {
        placeAt(editor.text().size(), editor.text().size());
    }

private:
    void followScrolling() {
        const long scrolled = screen_.scrollCount() - start_.scrolls;
        start_.row = static_cast<int>(std::max(1L, start_.row - scrolled));
        start_.scrolls = screen_.scrollCount();
    }

    void placeAt(std::size_t offset, std::size_t length) {
        const auto cells = static_cast<int>(offset) + start_.column - 1;
        if (start_.row > Screen::windowRows) {
            // Row 25 wraps onto itself.
            const bool pending = offset == length && offset > 0 && cells % Screen::columns == 0;
            screen_.restoreCursor(
                start_.row, pending ? Screen::pendingWrapColumn : cells % Screen::columns + 1);
            return;
        }
        if (offset == length && cells > 0 && cells % Screen::columns == 0) {
            screen_.restoreCursor(start_.row + cells / Screen::columns - 1,
                                  Screen::pendingWrapColumn);
            return;
        }
        screen_.restoreCursor(start_.row + cells / Screen::columns, cells % Screen::columns + 1);
    }

    Screen& screen_;
    TextStart start_;
    std::size_t shown_ = 0;
};

std::string Console::editLine() {
    LineEditor editor;
    LineEcho echo(state_->screen);
    state_->cursorShown = true;
    const OnScopeExit hideCursor([this] { state_->cursorShown = false; });
    for (;;) {
        switch (editor.apply(nextKey("Console::inputLine"))) {
            case LineEditor::Outcome::edited:
                echo.show(editor);
                break;
            case LineEditor::Outcome::refused:
                beep();
                break;
            case LineEditor::Outcome::ignored:
                break;
            case LineEditor::Outcome::entered:
                echo.placeAtEnd(editor);
                write(lineEnd);
                return editor.text();
            case LineEditor::Outcome::broken:
                echo.placeAtEnd(editor);
                endAtBreak();
        }
    }
}

void Console::endAtBreak() {
    write("*Break*");
    write(lineEnd);
    write("Press any key to return to system");
    state_->cursorShown = false;
    try {
        nextKey("Console::inputLine");
    } catch (const Failure&) {
        // The input ended: there is no key to wait for, and the program ends all the same.
    }
    throw ProgramEnd(ExitStatus::breakAtInput);
}

}  // namespace dmm
