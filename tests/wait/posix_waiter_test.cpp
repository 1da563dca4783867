#include "wait/posix_waiter.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fault/failure.h"

namespace dmm {
namespace {

using namespace std::chrono_literals;

// A pipe whose read end the waiter watches; collect() drains it.
class PipeSource final : public WaitSource {
public:
    PipeSource() {
        EXPECT_EQ(pipe(ends_), 0);
        fcntl(ends_[0], F_SETFL, O_NONBLOCK);
    }
    ~PipeSource() {
        ::close(ends_[0]);
        ::close(ends_[1]);
    }
    PipeSource(const PipeSource&) = delete;
    PipeSource& operator=(const PipeSource&) = delete;

    int waitDescriptor() const override { return ends_[0]; }
    void collect() override {
        char buffer[64];
        ssize_t count = 0;
        while ((count = read(ends_[0], buffer, sizeof buffer)) > 0) {
            received.append(buffer, static_cast<std::size_t>(count));
        }
    }
    void send(const std::string& bytes) {
        ASSERT_EQ(write(ends_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    std::string received;

private:
    int ends_[2] = {-1, -1};
};

TEST(PosixWaiterTest, CollectsFromASourceAndEndsWhenDone) {
    PosixWaiter waiter;
    PipeSource source;
    waiter.watch(source);
    source.send("abc");
    EXPECT_TRUE(waiter.waitUntil([&] { return source.received == "abc"; }, 5s));
}

// The write end of a pipe, watched for room: collect() notes that there is some.
class RoomSource final : public WaitSource {
public:
    RoomSource() {
        EXPECT_EQ(pipe(ends_), 0);
        fcntl(ends_[0], F_SETFL, O_NONBLOCK);
        fcntl(ends_[1], F_SETFL, O_NONBLOCK);
    }
    ~RoomSource() {
        ::close(ends_[0]);
        ::close(ends_[1]);
    }
    RoomSource(const RoomSource&) = delete;
    RoomSource& operator=(const RoomSource&) = delete;

    int waitDescriptor() const override { return roomSeen ? -1 : ends_[1]; }
    WaitEvent waitEvent() const override { return WaitEvent::writable; }
    void collect() override { roomSeen = true; }

    void fill() {
        const std::string block(4096, 'x');
        while (write(ends_[1], block.data(), block.size()) > 0) {
        }
    }
    void drain() {
        char buffer[4096];
        while (read(ends_[0], buffer, sizeof buffer) > 0) {
        }
    }

    bool roomSeen = false;

private:
    int ends_[2] = {-1, -1};
};

TEST(PosixWaiterTest, AWritableSourceWakesTheWaitWhenItHasRoomAndNotBefore) {
    PosixWaiter waiter;
    RoomSource source;
    waiter.watch(source);
    source.fill();
    EXPECT_FALSE(waiter.waitUntil([&] { return source.roomSeen; }, 50ms));
    source.drain();
    EXPECT_TRUE(waiter.waitUntil([&] { return source.roomSeen; }, 5s));
}

TEST(PosixWaiterTest, TimesOutWhenNothingArrives) {
    PosixWaiter waiter;
    PipeSource source;
    waiter.watch(source);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(waiter.waitUntil([&] { return !source.received.empty(); }, 50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(PosixWaiterTest, ASignalThatWouldEndTheProgramEndsTheWaitWithItsExitStatus) {
    PosixWaiter waiter;
    const std::vector<int> endingSignals = {SIGTERM, SIGHUP,   SIGINT,   SIGQUIT,  SIGUSR1,
                                            SIGUSR2, SIGALRM,  SIGPOLL,  SIGPROF,  SIGXCPU,
                                            SIGPWR,  SIGRTMIN, SIGRTMAX, SIGVTALRM};
    for (const int signalNumber : endingSignals) {
        SCOPED_TRACE(::testing::Message() << "signal " << signalNumber);
        static_cast<void>(raise(signalNumber));
        try {
            waiter.waitUntil([] { return false; }, std::nullopt);
            ADD_FAILURE() << "the wait did not end";
        } catch (const ProgramEnd& end) {
            EXPECT_EQ(end.exitStatus(), 128 + signalNumber);
            EXPECT_EQ(end.cause(), ProgramEnd::Cause::fromOutside);
        }
    }
}

TEST(PosixWaiterTest, AResizeRunsTheResizeActionAndTheWaitGoesOn) {
    PosixWaiter waiter;
    int resizes = 0;
    waiter.setOnResize([&] { ++resizes; });
    static_cast<void>(raise(SIGWINCH));
    EXPECT_FALSE(waiter.waitUntil([] { return false; }, 20ms));
    EXPECT_EQ(resizes, 1);
}

TEST(PosixWaiterTest, AContinueTakesTheTerminalAgainAndRepaints) {
    PosixWaiter waiter;
    std::string actions;
    waiter.setOnResize([&] { actions += 'R'; });
    const WaitHold jobControl =
        waiter.jobControlWhileHeld([&] { actions += 'S'; }, [&] { actions += 'C'; });
    // As after a SIGSTOP, which the program cannot see coming: only the going on is seen.
    static_cast<void>(raise(SIGCONT));
    EXPECT_FALSE(waiter.waitUntil([] { return false; }, 20ms));
    EXPECT_EQ(actions, "CR");
}

enum class Group { ofItsOwn, orphaned };

struct StopOutcome {
    bool stopped = false;
    std::string actionsBeforeTheStop;
    std::string actions;
    int exitStatus = -1;  // 0 when the byte sent while it stood stopped was in time
};

constexpr auto waitInTheChild = 300ms;

// A child with a waiter that gets SIGTSTP in a wait for a byte; its actions reach the parent
// through a pipe. A stopped child is sent the byte once its wait would have timed out, and
// continued.
StopOutcome stopAChildWithAWaiter(Group group) {
    PipeSource source;
    int actions[2];
    EXPECT_EQ(pipe(actions), 0);
    const pid_t child = fork();
    if (child == 0) {
        // Its own group, in the session of the test: a stop there is kept. A session of its
        // own leaves the group orphaned, where the system drops a stop.
        static_cast<void>(group == Group::ofItsOwn ? setpgid(0, 0) : setsid());
        close(actions[0]);
        PosixWaiter waiter;
        auto tell = [&](char action) { static_cast<void>(::write(actions[1], &action, 1)); };
        waiter.setOnResize([&] { tell('R'); });
        const WaitHold jobControl =
            waiter.jobControlWhileHeld([&] { tell('S'); }, [&] { tell('C'); });
        waiter.watch(source);
        static_cast<void>(raise(SIGTSTP));
        const bool inTime =
            waiter.waitUntil([&] { return !source.received.empty(); }, waitInTheChild);
        _exit(inTime ? 0 : 1);
    }
    close(actions[1]);
    StopOutcome outcome;
    auto readActions = [&] {
        std::string text;
        char action = 0;
        while (::read(actions[0], &action, 1) == 1) {
            text += action;
            if (action == 'R') {
                break;
            }
        }
        return text;
    };
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WUNTRACED), child);
    if (WIFSTOPPED(status)) {
        outcome.stopped = true;
        fcntl(actions[0], F_SETFL, O_NONBLOCK);
        outcome.actionsBeforeTheStop = readActions();
        fcntl(actions[0], F_SETFL, 0);
        std::this_thread::sleep_for(waitInTheChild + 200ms);
        source.send("x");
        kill(child, SIGCONT);
        EXPECT_EQ(waitpid(child, &status, 0), child);
    }
    outcome.actions = outcome.actionsBeforeTheStop + readActions();
    outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    close(actions[0]);
    return outcome;
}

// The time stopped does not count against the wait: the byte that came meanwhile is in time.
TEST(PosixWaiterTest, AStopGivesTheTerminalBackFirstAndTakesItAgainAfterTheContinue) {
    const StopOutcome outcome = stopAChildWithAWaiter(Group::ofItsOwn);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.actionsBeforeTheStop, "S");
    EXPECT_EQ(outcome.actions, "SCR");
    EXPECT_EQ(outcome.exitStatus, 0);
}

TEST(PosixWaiterTest, AStopTheSystemDropsLeavesTheProgramWithItsTerminal) {
    const StopOutcome outcome = stopAChildWithAWaiter(Group::orphaned);
    EXPECT_FALSE(outcome.stopped);
    EXPECT_EQ(outcome.actions, "SCR");
}

// Runs `write` in a child process that holds a waiter; the child's exit status is the errno
// of the failed write, or a signal if the write killed it.
int statusOfWriteInAChildWithAWaiter(const std::function<int()>& write) {
    const pid_t child = fork();
    if (child == 0) {
        const PosixWaiter waiter;
        _exit(write());
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    return status;
}

int errnoOfWriteToAPipeWithoutReader() {
    int ends[2];
    if (pipe(ends) != 0) {
        return 0;
    }
    close(ends[0]);
    return ::write(ends[1], "x", 1) == -1 ? errno : 0;
}

int errnoOfWritePastTheFileSizeLimit() {
    char path[] = "/tmp/dmm-size-limit-XXXXXX";
    const int file = mkstemp(path);
    if (file == -1) {
        return 0;
    }
    unlink(path);
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) {
        return 0;
    }
    limit.rlim_cur = 16;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        return 0;
    }
    const std::string block(32, 'x');
    if (::write(file, block.data(), block.size()) != 16) {  // cut short at the limit
        return 0;
    }
    return ::write(file, block.data(), block.size()) == -1 ? errno : 0;
}

TEST(PosixWaiterTest, WritesThatWouldRaiseAKillingSignalFailInstead) {
    struct Case {
        const char* name;
        int (*write)();
        int error;
    };
    const Case cases[] = {
        {"a pipe without reader", errnoOfWriteToAPipeWithoutReader, EPIPE},
        {"a file at its size limit", errnoOfWritePastTheFileSizeLimit, EFBIG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int status = statusOfWriteInAChildWithAWaiter(c.write);
        ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.error);
    }
}

TEST(PosixWaiterTest, UnwatchedSourcesAreNotCollected) {
    PosixWaiter waiter;
    PipeSource source;
    waiter.watch(source);
    waiter.unwatch(source);
    source.send("x");
    waiter.collectReady();
    EXPECT_TRUE(source.received.empty());
}

// A timer due at a set time on the waiter's clock, or idle.
class SetTimer final : public WaitTimer {
public:
    std::optional<Duration> dueAt() const override { return due; }
    void fire() override {
        ++fired;
        firedAt = std::chrono::steady_clock::now().time_since_epoch();  // the waiter's clock
        due.reset();
    }
    std::optional<Duration> due;
    int fired = 0;
    Duration firedAt{0};
};

TEST(PosixWaiterTest, ATimerFiresFromAWaitWhenItIsDueAndNotBefore) {
    PosixWaiter waiter;
    PipeSource source;
    waiter.watch(source);
    SetTimer timer;
    waiter.addTimer(timer);
    const Duration start = waiter.now();
    timer.due = start + 20ms;
    // A wait for something else, with a longer limit, fires it when due and goes on.
    EXPECT_FALSE(waiter.waitUntil([&] { return !source.received.empty(); }, 60ms));
    EXPECT_EQ(timer.fired, 1);
    EXPECT_GE(timer.firedAt, start + 20ms);

    timer.due = waiter.now() + 10ms;
    EXPECT_TRUE(waiter.waitUntil([&] { return timer.fired == 2; }, 5s));

    // An idle timer, or one taken away, neither fires nor ends a wait early.
    const Duration idleStart = waiter.now();
    EXPECT_FALSE(waiter.waitUntil([] { return false; }, 30ms));
    EXPECT_GE(waiter.now() - idleStart, 30ms);
    timer.due = waiter.now();
    waiter.removeTimer(timer);
    waiter.pause(5ms);
    EXPECT_EQ(timer.fired, 2);
}

// The count tells a caller whether a poll has been made since its own: when the count has
// moved, whatever the sources held before it moved has been collected.
TEST(PosixWaiterTest, ACountedPollHasCollectedWhatTheSourcesHeld) {
    PosixWaiter waiter;
    PipeSource source;
    waiter.watch(source);
    source.send("a");
    const auto before = waiter.polls();
    waiter.collectReady();
    EXPECT_EQ(waiter.polls(), before + 1);
    EXPECT_EQ(source.received, "a");

    waiter.collectReady();  // a poll that finds nothing is a poll all the same
    EXPECT_EQ(waiter.polls(), before + 2);
    EXPECT_EQ(source.received, "a");

    const auto mark = waiter.polls();
    source.send("b");
    EXPECT_FALSE(waiter.waitUntil([] { return false; }, 20ms));
    EXPECT_GT(waiter.polls(), mark);
    EXPECT_EQ(source.received, "ab");
}

}  // namespace
}  // namespace dmm
