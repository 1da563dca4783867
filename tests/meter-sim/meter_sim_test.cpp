// The built meter-sim, driven through the real meter link.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fault/failure.h"
#include "meter/meter_link.h"
#include "meter/posix_serial_port.h"
#include "support/failure_of.h"
#include "wait/posix_waiter.h"

namespace dmm {
namespace {

using testing::failureKindOf;

using namespace std::chrono_literals;
using namespace std::string_literals;

// Asks for 7 data bits, yet the scripted byte 0xff is expected to arrive whole through the
// simulated line.
constexpr std::string_view settingsText = "COM1: 1200, N,7,2, RS, CS, DS, CD";

// A file that does not exist reads as empty text, so a caller can poll for one that is still to be
// written.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// One meter-sim process in a temporary folder of its own; stopped with SIGTERM.
class Simulator {
public:
    // The process id and a running number keep the folders of parallel test programs and of
    // several simulators in one program apart.
    explicit Simulator(const std::vector<std::string>& options,
                       const std::optional<std::string>& script = std::nullopt)
        : folder_(std::filesystem::temp_directory_path() /
                  ("dmm-meter-sim-" + std::to_string(getpid()) + "-" +
                   std::to_string(simulatorsStarted++))) {
        // Clears what an earlier program with the same process id may have left, such as an old
        // link that would end the wait below too early.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        std::vector<std::string> arguments{
            METER_SIM_PATH,       "--link",      link().string(),    "--count-file",
            countFile().string(), "--line-file", lineFile().string()};
        if (script) {
            // The temporary stream closes at the end of this statement, so the script is on disk
            // before the simulator starts.
            std::ofstream(file("replies"), std::ios::binary) << *script;
            arguments.insert(arguments.end(), {"--replies", file("replies").string()});
        }
        arguments.insert(arguments.end(), options.begin(), options.end());
        // The pointers lead into the strings of arguments, which must not change or move from here
        // until the spawn. The list has to end with a null pointer.
        std::vector<char*> argv;
        argv.reserve(arguments.size() + 1);
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        // Bounded: a simulator that never puts its line up fails the test below.
        for (int tries = 0; tries < 500 && !std::filesystem::exists(link()); ++tries) {
            std::this_thread::sleep_for(10ms);
        }
        // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used
        // in a constructor.
        EXPECT_TRUE(std::filesystem::exists(link()));
    }
    // The process is stopped first, so that it no longer writes into the folder while that is
    // removed.
    ~Simulator() {
        stop();
        std::filesystem::remove_all(folder_);
    }
    // A copy would signal and reap the same process and remove the same folder a second time.
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    std::filesystem::path link() const { return folder_ / "com1"; }
    std::filesystem::path countFile() const { return folder_ / "count"; }
    std::filesystem::path lineFile() const { return folder_ / "line"; }
    std::filesystem::path file(const std::string& name) const { return folder_ / name; }

    // Stops it (if it still runs) and returns its exit status.
    int stop() {
        // Once reaped, the status is remembered, so the destructor may call this again after a
        // test has done so.
        if (pid_ <= 0) {
            return status_;
        }
        kill(pid_, SIGTERM);
        return reap();
    }
    // Waits without limit and sends no signal; for a simulator that is expected to end by itself.
    int reap() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        // Death by a signal is told apart from an exit: an unhandled SIGTERM (15) would give 143,
        // so a status of 0 after stop() shows that the simulator ended in good order.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }

private:
    static inline int simulatorsStarted = 0;
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int status_ = -1;
};

class MeterSimTest : public ::testing::Test {
protected:
    // Takes exactly 14 characters, whatever they are. Surplus ones stay on the line and begin the
    // next reply, which the tests with extra characters rely on.
    std::string exchange(MeterLink& link) {
        link.sendLine("D");
        return link.readExactly(14);
    }
    PosixWaiter waiter_;
};

TEST_F(MeterSimTest, AnswersEachRequestWithAMovingReadingAndCountsThem) {
    Simulator simulator({"--baud", "0"});
    PosixSerialPort port(simulator.link().string());
    MeterLink link(port, waiter_);
    link.open(settingsText);
    std::string previous;
    for (int reading = 0; reading < 3; ++reading) {
        const auto reply = exchange(link);
        EXPECT_EQ(reply.substr(0, 4), "DC  ");
        EXPECT_EQ(reply.back(), '\r');
        EXPECT_NE(reply, previous);
        previous = reply;
    }
    link.close();
    // Stopping comes before the checks below, since the count must be final and the link is
    // removed when the simulator ends.
    EXPECT_EQ(simulator.stop(), 0);
    EXPECT_EQ(fileText(simulator.countFile()), "3\n");
    EXPECT_FALSE(std::filesystem::exists(simulator.link()));
}

TEST_F(MeterSimTest, PlaysScriptedRepliesWithExtraCharactersAndSurvivesAReopening) {
    // The first reply holds byte values that a terminal not in raw mode may change or swallow,
    // such as carriage return, 0x11 and 0x13. Both replies are 14 characters long, so the one
    // extra character shifts the second read by one.
    Simulator simulator({"--baud", "0", "--extra", "1"}, R"(\x00\xff\x11\x13\r\n\t\x1aABCDEF)"
                                                         "\n"
                                                         R"(second reply!\r)"
                                                         "\n");
    PosixSerialPort port(simulator.link().string());
    MeterLink link(port, waiter_);
    link.open(settingsText);
    // Split in two because a C++ hex escape takes as many digits as follow, and ABCDEF would
    // become part of \x1a. The s suffix covers the joined literal and keeps the leading zero byte.
    const auto first =
        "\x00\xff\x11\x13\r\n\t\x1a"
        "ABCDEF"s;
    const auto second = "second reply!\r"s;
    EXPECT_EQ(exchange(link), first);
    // The line carries the first reply, #, the second reply and #. The first read took 14
    // characters, so this one gets # and 13 of the second reply, leaving its carriage return and
    // another #.
    EXPECT_EQ(exchange(link), "#" + second.substr(0, 13));
    link.close();
    link.open(settingsText);  // the characters left from before are discarded
    EXPECT_EQ(exchange(link), first);
    link.close();
    simulator.stop();
    EXPECT_EQ(fileText(simulator.countFile()), "3\n");
}

TEST_F(MeterSimTest, FallsSilentAfterNRepliesAndEndsTheLineAfterN) {
    {
        Simulator simulator({"--baud", "0", "--silent-after", "2"});
        PosixSerialPort port(simulator.link().string());
        MeterLink link(port, waiter_, 300ms);
        link.open(settingsText);
        exchange(link);
        exchange(link);
        // The line is still there but stays quiet, so the failure is a timeout. The count file
        // then shows 2, as it counts replies and not requests.
        EXPECT_EQ(failureKindOf([&] { exchange(link); }), FailureKind::deviceTimeout);
        link.close();
        simulator.stop();
        EXPECT_EQ(fileText(simulator.countFile()), "2\n");
    }
    {
        Simulator simulator({"--baud", "0", "--exit-after", "1"});
        PosixSerialPort port(simulator.link().string());
        MeterLink link(port, waiter_);
        link.open(settingsText);
        EXPECT_EQ(exchange(link).size(), 14U);
        // Here the line itself is gone after one reply, which must be reported differently from
        // silence.
        EXPECT_EQ(failureKindOf([&] { exchange(link); }), FailureKind::deviceIoError);
        // Not stop(): that could return 0 for a simulator that was still running, and would hide
        // that it had not ended by itself.
        EXPECT_EQ(simulator.reap(), 0);
    }
}

TEST_F(MeterSimTest, UnaskedCharactersOnOpeningStartTheFirstReplyAndStaleOnesNeverShow) {
    // The two unasked characters and 12 of the reply fill the first read; the left-over m and
    // carriage return begin the second. OLD appears in neither, as it was there before the
    // opening.
    Simulator simulator({"--baud", "1200", "--stale", "OLD", "--unasked", "?!"},
                        "abcdefghijklm\\r\n");
    PosixSerialPort port(simulator.link().string());
    MeterLink link(port, waiter_);
    link.open(settingsText);
    EXPECT_EQ(exchange(link), "?!abcdefghijkl");
    EXPECT_EQ(exchange(link), "m\rabcdefghijkl");
}

// What a logger killed outright leaves: it never closed its port. A real port is released
// when its process dies; the simulated line must be too, so the next logger can claim it.
TEST_F(MeterSimTest, ReleasesTheLineOfALoggerKilledOutright) {
    Simulator simulator({"--baud", "0"});
    // The child writes one byte here once it has the line. If it fails instead, its end closes and
    // the parent's read returns 0.
    std::array<int, 2> opened{};
    ASSERT_EQ(pipe(opened.data()), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        close(opened[0]);
        try {
            // Opened after the fork, so the child alone holds a descriptor of the line and its
            // death closes the last one.
            PosixSerialPort port(simulator.link().string());
            MeterLink link(port, waiter_);
            link.open(settingsText);
            const char claimed = 1;
            static_cast<void>(write(opened[1], &claimed, 1));
            pause();
        } catch (...) {
        }
        // Leaves without running destructors: the child has a copy of the simulator object, whose
        // destructor would stop the parent's simulator and delete its folder.
        _exit(1);
    }
    // With its own write end open, the parent would never see the end of the pipe and would hang
    // if the child failed.
    close(opened[1]);
    char claimed = 0;
    ASSERT_EQ(read(opened[0], &claimed, 1), 1) << "the first logger could not claim the line";
    close(opened[0]);
    // SIGKILL cannot be caught, so the child's port is never closed by its own code. Waiting for
    // the child then makes sure it is gone before the line is claimed again.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);

    // The simulator notices the closing a moment after the death; a bounded wait for it.
    PosixSerialPort port(simulator.link().string());
    MeterLink link(port, waiter_);
    std::optional<FailureKind> refusal;
    // Up to 100 tries 20 ms apart, about two seconds; no failure kind means that the opening
    // succeeded.
    for (int attempt = 0; attempt < 100; ++attempt) {
        refusal = failureKindOf([&] { link.open(settingsText); });
        if (!refusal) {
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(refusal, std::nullopt) << "the line stayed claimed by the killed logger";
    EXPECT_EQ(exchange(link).size(), 14U);
    link.close();
}

// The line file says whether a logger has the line and whether a request is in hand, so that
// a test can wait for a killed logger's reply to pass instead of guessing its time.
TEST_F(MeterSimTest, KeepsTheLineStateWhileALoggerAsksAndLetsGo) {
    // The delay alone spans about 15 looks at 20 ms each, so the busy state cannot slip by between
    // two of them.
    Simulator simulator({"--baud", "1200", "--delay-ms", "300"});
    const auto lineFile = simulator.lineFile();
    // Bounded waits for the simulator to write what it has seen.
    const auto saysSoon = [&](const std::string& state) {
        for (int look = 0; look < 250 && fileText(lineFile) != state; ++look) {
            std::this_thread::sleep_for(20ms);
        }
        return fileText(lineFile);
    };
    // Waiting for the unclaimed state first ties the change to 1 below to this link's opening.
    EXPECT_EQ(saysSoon("0 quiet\n"), "0 quiet\n");
    PosixSerialPort port(simulator.link().string());
    MeterLink link(port, waiter_);
    link.open(settingsText);
    EXPECT_EQ(saysSoon("1 quiet\n"), "1 quiet\n");
    link.sendLine("D");
    EXPECT_EQ(saysSoon("1 busy\n"), "1 busy\n");  // for the 300 ms delay and the line time
    EXPECT_EQ(link.readExactly(14).size(), 14U);
    EXPECT_EQ(saysSoon("1 quiet\n"), "1 quiet\n");
    link.close();
    EXPECT_EQ(saysSoon("0 quiet\n"), "0 quiet\n");
}

}  // namespace
}  // namespace dmm
