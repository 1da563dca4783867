#include "console/posix_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "posix/retry_on_interrupt.h"

namespace dmm {
namespace {

constexpr std::string_view takeOverSequence = "\x1b[?1049h\x1b[?25l\x1b[?7l";
constexpr std::string_view giveBackSequence = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
constexpr std::size_t readChunk = 4096;
// At most this much is read per collection, so that endless input cannot hold the program.
constexpr std::size_t readLimit = std::size_t{64} * 1024;
// The longest the taking over waits for a display that is behind.
constexpr std::chrono::milliseconds takeOverWait{200};
// The longest the end waits for a display that is behind to take the give-back sequence.
constexpr std::chrono::milliseconds giveBackWait{1000};

enum class WriteError { tryAgain, displayGone };

// errno of a failed write to the display.
WriteError classifyWriteError(int error) {
    switch (error) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return WriteError::tryAgain;
        default:  // EIO, EPIPE, ENXIO, EBADF, ENOSPC...: nothing more will reach the display
            return WriteError::displayGone;
    }
}

enum class ReadError { nothingNow, inputGone };

// errno of a failed read of the keyboard.
ReadError classifyReadError(int error) {
    switch (error) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return ReadError::nothingNow;
        default:  // EIO (hang-up), EBADF, EINVAL...: no key will ever come
            return ReadError::inputGone;
    }
}

// A second, non-blocking open file description of a terminal or pipe. A regular file is not
// opened again (the new description would write from its start); -1 when there is none.
int openOwnOutput(int descriptor) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !(S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode))) {
        return -1;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(descriptor);
    return ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
}

// A crash ends the program without unwinding, so no destructor gives the terminal back. The
// handler does it with the calls that are safe in a signal handler, then lets the signal take
// its course: the earlier handler (a sanitizer's report, say) or the default action.
struct CrashRestore {
    const PosixTerminal* owner = nullptr;
    int output = -1;
    int input = -1;
    bool settingsSaved = false;
    termios settings{};
};
CrashRestore crashRestore;
constexpr std::array crashSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};
std::array<struct sigaction, crashSignals.size()> actionsBeforeCrashRestore{};

extern "C" void giveBackOnCrash(int signalNumber, siginfo_t* info, void* context) {
    if (crashRestore.output >= 0) {
        [[maybe_unused]] const auto written =
            ::write(crashRestore.output, giveBackSequence.data(), giveBackSequence.size());
    }
    if (crashRestore.settingsSaved) {
        tcsetattr(crashRestore.input, TCSANOW, &crashRestore.settings);
    }
    for (std::size_t i = 0; i < crashSignals.size(); ++i) {
        if (crashSignals[i] != signalNumber) {
            continue;
        }
        const struct sigaction& before = actionsBeforeCrashRestore[i];
        sigaction(signalNumber, &before, nullptr);
        if ((before.sa_flags & SA_SIGINFO) != 0) {
            before.sa_sigaction(signalNumber, info, context);
        } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
            before.sa_handler(signalNumber);
        } else {
            // Delivered with the default action once this handler returns.
            static_cast<void>(raise(signalNumber));
        }
    }
}

}  // namespace

struct PosixTerminal::SavedSettings {
    termios settings{};
};

PosixTerminal::PosixTerminal(int inputDescriptor, int outputDescriptor)
    : input_(inputDescriptor),
      output_(outputDescriptor),
      inputIsTerminal_(isatty(inputDescriptor) == 1),
      outputIsTerminal_(isatty(outputDescriptor) == 1) {
    ownOutput_ = openOwnOutput(outputDescriptor);
    if (inputIsTerminal_ && !enterRawMode()) {
        throw std::runtime_error(std::string("cannot set the terminal's raw mode: ") +
                                 std::strerror(errno));
    }
    writeWithin(takeOverSequence, takeOverWait);
    armCrashRestore();
    taken_ = true;
}

void PosixTerminal::armCrashRestore() {
    if (crashRestore.owner != nullptr || (!inputIsTerminal_ && !outputIsTerminal_)) {
        return;
    }
    crashRestore = {this, ownOutput_ >= 0 ? ownOutput_ : output_, input_, saved_ != nullptr,
                    saved_ ? saved_->settings : termios{}};
    struct sigaction action {};
    action.sa_sigaction = giveBackOnCrash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    for (std::size_t i = 0; i < crashSignals.size(); ++i) {
        sigaction(crashSignals[i], &action, &actionsBeforeCrashRestore[i]);
    }
}

void PosixTerminal::disarmCrashRestore() {
    if (crashRestore.owner != this) {
        return;
    }
    for (std::size_t i = 0; i < crashSignals.size(); ++i) {
        sigaction(crashSignals[i], &actionsBeforeCrashRestore[i], nullptr);
    }
    crashRestore = {};
}

PosixTerminal::~PosixTerminal() {
    restore();
    if (ownOutput_ >= 0) {
        ::close(ownOutput_);
    }
}

void PosixTerminal::restore() {
    restored_ = true;
    giveBack();
}

void PosixTerminal::giveBack() {
    if (!std::exchange(taken_, false)) {
        return;
    }
    disarmCrashRestore();
    // A display that is only behind gets a longer wait for the give-back sequence than for a
    // frame; the wait is bounded, so a stalled one cannot hang the end.
    writeWithin(giveBackSequence, giveBackWait);
    leaveRawMode();
}

// Also while the terminal is still taken: a shell sets its own modes when a job stops, even
// one stopped by a signal the program could not see coming.
void PosixTerminal::takeBack() {
    if (restored_) {
        return;
    }
    if (inputIsTerminal_) {
        // Refused only in the background, where the system stops the program until it is in
        // the foreground again: then it succeeds. Keys work without it anyway.
        static_cast<void>(enterRawMode());
    }
    writeWithin(takeOverSequence, takeOverWait);
    armCrashRestore();
    taken_ = true;
}

bool PosixTerminal::enterRawMode() {
    if (!saved_) {
        auto saved = std::make_unique<SavedSettings>();
        if (tcgetattr(input_, &saved->settings) != 0) {
            inputIsTerminal_ = false;
            return true;
        }
        saved_ = std::move(saved);
    }
    termios raw = saved_->settings;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // One byte makes a read complete; reads happen only once poll() has said there is one.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return retryOnInterrupt([&] { return tcsetattr(input_, TCSANOW, &raw); }) == 0;
}

void PosixTerminal::leaveRawMode() {
    if (saved_) {
        // TCSANOW: waiting for a display that does not drain would hang the end.
        retryOnInterrupt([&] { return tcsetattr(input_, TCSANOW, &saved_->settings); });
        saved_.reset();
    }
}

int PosixTerminal::inputDescriptor() const {
    return inputEnded_ ? -1 : input_;
}

void PosixTerminal::readAvailable(std::string& bytes) {
    std::size_t taken = 0;
    while (!inputEnded_ && taken < readLimit) {
        pollfd ready{input_, POLLIN, 0};
        if (retryOnInterrupt([&] { return poll(&ready, 1, 0); }) <= 0) {
            return;
        }
        if ((ready.revents & POLLNVAL) != 0) {
            inputEnded_ = true;
            return;
        }
        char buffer[readChunk];
        const ssize_t count =
            retryOnInterrupt([&] { return ::read(input_, buffer, sizeof buffer); });
        if (count > 0) {
            bytes.append(buffer, static_cast<std::size_t>(count));
            taken += static_cast<std::size_t>(count);
        } else if (count == 0 || classifyReadError(errno) == ReadError::inputGone) {
            inputEnded_ = true;
        } else {
            return;
        }
    }
}

std::size_t PosixTerminal::writeSome(std::string_view bytes) {
    const bool ownDescriptor = ownOutput_ >= 0;
    if (bytes.empty() || outputLost_ ||
        (!ownDescriptor && !outputWritableBefore(std::chrono::steady_clock::now()))) {
        return 0;
    }
    const ssize_t written = retryOnInterrupt(
        [&] { return ::write(ownDescriptor ? ownOutput_ : output_, bytes.data(), bytes.size()); });
    if (written >= 0) {
        return static_cast<std::size_t>(written);
    }
    if (classifyWriteError(errno) == WriteError::displayGone) {
        outputLost_ = true;
    }
    return 0;
}

void PosixTerminal::writeWithin(std::string_view bytes, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bytes.remove_prefix(writeSome(bytes));
        if (bytes.empty() || outputLost_ || !outputWritableBefore(deadline)) {
            return;
        }
    }
}

// The time left is counted from the deadline at every try, so that signals cannot stretch
// the wait.
bool PosixTerminal::outputWritableBefore(std::chrono::steady_clock::time_point deadline) {
    pollfd ready{output_, POLLOUT, 0};
    const int count = retryOnInterrupt([&] {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return poll(&ready, 1, static_cast<int>(std::max(left.count(), std::int64_t{0})));
    });
    if (count < 0 || (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        outputLost_ = true;
        return false;
    }
    return count > 0;
}

TerminalSize PosixTerminal::size() const {
    winsize window{};
    if (ioctl(output_, TIOCGWINSZ, &window) == 0 && window.ws_row > 0 && window.ws_col > 0) {
        return {window.ws_row, window.ws_col};
    }
    return {};
}

Duration PosixTerminal::now() const {
    return std::chrono::steady_clock::now().time_since_epoch();
}

}  // namespace dmm
