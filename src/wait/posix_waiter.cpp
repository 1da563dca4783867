#include "wait/posix_waiter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "fault/exit_status.h"
#include "fault/failure.h"
#include "posix/retry_on_interrupt.h"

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
// the terminal given back; SIGWINCH repaints; SIGTSTP and SIGCONT are job control.
std::vector<int> handledSignals() {
    std::vector<int> signals{SIGTERM, SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1,  SIGUSR2, SIGALRM,
                             SIGPOLL, SIGVTALRM, SIGPROF, SIGXCPU, SIGWINCH, SIGTSTP, SIGCONT};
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

// Stops the program as SIGTSTP's own action does, until SIGCONT. In an orphaned process
// group, where nobody could continue it, the system drops that stop and the program goes on.
void stopUntilContinued() {
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction noting {};
    sigaction(SIGTSTP, &stop, &noting);
    static_cast<void>(raise(SIGTSTP));
    sigaction(SIGTSTP, &noting, nullptr);
}

// A timeout as ppoll() takes it: to the nanosecond, so that a reply read that sleeps out the
// line time of the missing characters wakes when they are there, not up to a millisecond
// later.
timespec asTimespec(Duration timeout) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    return {static_cast<time_t>(seconds.count()), static_cast<long>((timeout - seconds).count())};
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

// Less the time stopped: a wait's deadline and the timers move on with the program.
Duration PosixWaiter::now() const {
    return std::chrono::steady_clock::now().time_since_epoch() - timeStopped_;
}

void PosixWaiter::pollOnce(std::optional<Duration> timeout) {
    const std::optional<timespec> limit =
        timeout ? std::optional<timespec>(asTimespec(*timeout)) : std::nullopt;
    auto& descriptors = polledDescriptors_;
    auto& polled = polledSources_;
    descriptors.clear();
    polled.clear();
    descriptors.push_back({signalPipe[0], POLLIN, 0});
    for (WaitSource* source : sources()) {
        if (const int descriptor = source->waitDescriptor(); descriptor >= 0) {
            const short events = source->waitEvent() == WaitEvent::writable ? POLLOUT : POLLIN;
            descriptors.push_back({descriptor, events, 0});
            polled.push_back(source);
        }
    }
    const int ready = retryOnInterrupt([&] {
        return ppoll(descriptors.data(), descriptors.size(), limit ? &*limit : nullptr, nullptr);
    });
    countPoll();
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

struct PosixWaiter::NotedSignals {
    bool resized = false;
    bool stop = false;
    bool continued = false;
    int terminating = 0;  // the first signal that ends the program, or 0

    // Adds every signal noted since the last poll.
    void take() {
        unsigned char received[64];
        ssize_t count = 0;
        while ((count = read(signalPipe[0], received, sizeof received)) > 0) {
            for (ssize_t i = 0; i < count; ++i) {
                note(received[i]);
            }
        }
    }

    void note(int signalNumber) {
        switch (signalNumber) {
            case SIGWINCH:
                resized = true;
                break;
            case SIGTSTP:
                stop = true;
                break;
            case SIGCONT:
                continued = true;
                break;
            default:
                if (terminating == 0) {
                    terminating = signalNumber;
                }
        }
    }
};

// After a stop the terminal is taken again and repainted before anything else, also when a
// signal that came meanwhile ends the program: its end is then drawn where the run was.
void PosixWaiter::handleSignals() {
    NotedSignals noted;
    noted.take();
    if (noted.stop && noted.terminating == 0) {
        stopForJobControl(noted);
    }
    if (noted.continued) {
        afterContinue();
    }
    if (noted.continued || noted.resized) {
        resized();
    }
    if (noted.terminating != 0) {
        throw ProgramEnd(ExitStatus::endedBySignal(noted.terminating),
                         ProgramEnd::Cause::fromOutside);
    }
}

void PosixWaiter::stopForJobControl(NotedSignals& noted) {
    beforeStop();
    const auto stoppedAt = std::chrono::steady_clock::now();
    stopUntilContinued();
    timeStopped_ += std::chrono::steady_clock::now() - stoppedAt;
    // What came while the program stood still; the SIGCONT that woke it is among it. A stop
    // asked for meanwhile is stale.
    noted.take();
    noted.stop = false;
    noted.continued = true;
}

}  // namespace dmm
