#include "wait/posix_waiter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "fault/exit_status.h"
#include "fault/failure.h"
#include "wait/posix_call.h"

namespace dmm {
namespace {

// A vanished terminal or peer (SIGPIPE) and a file-size limit met by a log write (SIGXFSZ)
// then show up as failed writes instead of killing the program before its log is closed.
constexpr std::array ignoredSignals{SIGPIPE, SIGXFSZ};

int signalPipe[2] = {-1, -1};
// Indexed by signal number: the actions in place before the waiter took the signal over.
std::array<struct sigaction, NSIG> previousActions{};

struct sigaction& previousActionOf(int signalNumber) {
    return previousActions.at(static_cast<std::size_t>(signalNumber));
}

// Every signal whose default action would end the program from outside (all but the crash
// signals, which the terminal layer answers) ends it cleanly instead, with the log closed and
// the terminal given back; SIGWINCH repaints.
std::vector<int> handledSignals() {
    std::vector<int> signals{SIGTERM, SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2,
                             SIGALRM, SIGPOLL, SIGVTALRM, SIGPROF, SIGXCPU, SIGWINCH};
#ifdef SIGPWR
    signals.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
    for (int realTime = SIGRTMIN; realTime <= SIGRTMAX; ++realTime) {
        signals.push_back(realTime);
    }
    return signals;
}

extern "C" void noteSignal(int signalNumber) {
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a wake-up; losing this byte loses nothing the wait needs.
    [[maybe_unused]] const auto written = write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

void setNonBlockingCloseOnExec(int descriptor) {
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    fcntl(descriptor, F_SETFD, FD_CLOEXEC);
}

int pollTimeoutMs(std::chrono::steady_clock::time_point deadline) {
    const auto remaining = deadline - std::chrono::steady_clock::now();
    if (remaining <= Duration::zero()) {
        return 0;
    }
    // Rounded up, so that a wait never wakes just before its deadline and spins.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
    return static_cast<int>(std::min<long long>(ms, 60'000));
}

}  // namespace

PosixWaiter::PosixWaiter() {
    if (signalPipe[0] != -1) {
        throw std::logic_error("only one PosixWaiter may exist");
    }
    if (pipe(signalPipe) != 0) {
        throw std::runtime_error(std::string("signal pipe: ") + std::strerror(errno));
    }
    setNonBlockingCloseOnExec(signalPipe[0]);
    setNonBlockingCloseOnExec(signalPipe[1]);

    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ownedSignals_ = handledSignals();
    for (const int signalNumber : ownedSignals_) {
        sigaction(signalNumber, &action, &previousActionOf(signalNumber));
    }
    for (const int signalNumber : ignoredSignals) {
        sigaction(signalNumber, &ignore, &previousActionOf(signalNumber));
        ownedSignals_.push_back(signalNumber);
    }
}

PosixWaiter::~PosixWaiter() {
    for (const int signalNumber : ownedSignals_) {
        sigaction(signalNumber, &previousActionOf(signalNumber), nullptr);
    }
    close(signalPipe[0]);
    close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void PosixWaiter::watch(WaitSource& source) {
    if (std::find(sources_.begin(), sources_.end(), &source) == sources_.end()) {
        sources_.push_back(&source);
    }
}

void PosixWaiter::unwatch(WaitSource& source) {
    std::erase(sources_, &source);
}

void PosixWaiter::setBeforeWait(std::function<void()> action) {
    beforeWait_ = std::move(action);
}

void PosixWaiter::setOnResize(std::function<void()> action) {
    onResize_ = std::move(action);
}

void PosixWaiter::collectReady() {
    pollOnce(0);
}

bool PosixWaiter::waitUntil(const std::function<bool()>& done, std::optional<Duration> timeout) {
    const auto deadline = timeout ? std::chrono::steady_clock::now() + *timeout
                                  : std::chrono::steady_clock::time_point::max();
    while (!done()) {
        if (beforeWait_) {
            beforeWait_();
        }
        if (timeout && std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        pollOnce(timeout ? pollTimeoutMs(deadline) : -1);
    }
    return true;
}

void PosixWaiter::pollOnce(int timeoutMs) {
    auto& descriptors = polledDescriptors_;
    auto& polled = polledSources_;
    descriptors.clear();
    polled.clear();
    descriptors.push_back({signalPipe[0], POLLIN, 0});
    for (WaitSource* source : sources_) {
        if (const int descriptor = source->waitDescriptor(); descriptor >= 0) {
            descriptors.push_back({descriptor, POLLIN, 0});
            polled.push_back(source);
        }
    }
    const int ready =
        retryOnInterrupt([&] { return poll(descriptors.data(), descriptors.size(), timeoutMs); });
    if (ready <= 0) {
        return;
    }
    if (descriptors[0].revents != 0) {
        handleSignals();
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
        if (descriptors[i + 1].revents != 0) {
            polled[i]->collect();
        }
    }
}

void PosixWaiter::handleSignals() {
    unsigned char received[64];
    const auto count = read(signalPipe[0], received, sizeof received);
    int terminating = 0;
    for (ssize_t i = 0; i < count; ++i) {
        if (received[i] == SIGWINCH) {
            if (onResize_) {
                onResize_();
            }
        } else if (terminating == 0) {
            terminating = received[i];
        }
    }
    if (terminating != 0) {
        throw ProgramEnd(ExitStatus::endedBySignal(terminating), ProgramEnd::Cause::fromOutside);
    }
}

}  // namespace dmm
