// The meter exchange against meter-sim: microseconds per exchange (request out, 14 characters
// in) with an unpaced line, and exchanges per second on a line paced at 1200 bit/s, whose limit
// is 7.5 a second (16 characters of 10 bit times each). Prints figures; asserts nothing.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fault/failure.h"
#include "meter/meter_link.h"
#include "meter/posix_serial_port.h"
#include "wait/posix_waiter.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view settingsText = "COM1: 1200, N,7,2, RS, CS, DS, CD";

// Owns one meter-sim process for as long as the object lives. Declared before the port and the
// link in each measurement, it is destroyed after them, so the simulator outlives their use of the
// line.
class Simulator {
public:
    Simulator(const std::filesystem::path& link, const std::string& bitRate) : link_(link) {
        std::vector<std::string> arguments{METER_SIM_PATH, "--link", link.string(), "--baud",
                                           bitRate};
        std::vector<char*> argv;
        // The pointers lead into the strings of arguments, which must stay unchanged until the
        // spawn. The extra place is for the null pointer that ends the list.
        argv.reserve(arguments.size() + 1);
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        // posix_spawn returns its error number instead of setting errno. Throwing here skips the
        // destructor, so kill never gets a pid_ of -1, which would signal every process it may.
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("cannot start meter-sim");
        }
        // The spawn returns before the simulator has made its link, so this looks for it up to 500
        // times, 10 ms apart: about 5 s.
        for (int tries = 0; tries < 500 && !std::filesystem::exists(link); ++tries) {
            std::this_thread::sleep_for(10ms);
        }
    }
    ~Simulator() {
        kill(pid_, SIGTERM);
        // Waits for the process to end, so it leaves no zombie and does not run on into the next
        // measurement.
        waitpid(pid_, nullptr, 0);
    }
    // A copy would signal and wait for the same process a second time.
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

private:
    std::filesystem::path link_;
    pid_t pid_ = -1;
};

void exchange(dmm::MeterLink& link) {
    link.sendLine("D");
    link.readExactly(14);
}

void unpaced(dmm::Waiter& waiter, const std::filesystem::path& link) {
    const Simulator simulator(link, "0");
    dmm::PosixSerialPort port(link.string());
    dmm::MeterLink meter(port, waiter);
    meter.open(settingsText);
    constexpr int exchanges = 10'000;
    // The clock starts after the simulator is up and the line is open, so only exchanges are
    // counted.
    const auto start = Clock::now();
    for (int i = 0; i < exchanges; ++i) {
        exchange(meter);
    }
    const std::chrono::duration<double, std::micro> elapsed = Clock::now() - start;
    std::printf("unpaced: %d exchanges, %.1f us per exchange\n", exchanges,
                elapsed.count() / exchanges);
}

void paced(dmm::Waiter& waiter, const std::filesystem::path& link) {
    const Simulator simulator(link, "1200");
    dmm::PosixSerialPort port(link.string());
    dmm::MeterLink meter(port, waiter);
    meter.open(settingsText);
    const auto start = Clock::now();
    int exchanges = 0;
    // The time is checked before each exchange, so the last may end past 10 s, by about 133 ms at
    // the line's limit. The rate therefore divides by the time measured afterwards; at 7.5 a
    // second, expect about 75 exchanges.
    while (Clock::now() - start < 10s) {
        exchange(meter);
        ++exchanges;
    }
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    std::printf("paced at 1200 bit/s: %d exchanges in %.2f s, %.2f per second (line limit 7.50)\n",
                exchanges, elapsed.count(), exchanges / elapsed.count());
}

}  // namespace

int main() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "dmm-bench-meter-XXXXXX").string();
    // mkdtemp writes the name it chose over the six X characters, so the string must be modifiable
    // and the folder path is taken from it only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        (void)std::fprintf(stderr, "bench_meter_exchange: no temporary folder\n");
        return 1;
    }
    const std::filesystem::path folder = pattern;
    int status = 0;
    try {
        dmm::PosixWaiter waiter;
        unpaced(waiter, folder / "unpaced");
        paced(waiter, folder / "paced");
    } catch (const dmm::Failure& failure) {
        (void)std::fprintf(stderr, "bench_meter_exchange: %s at %s\n", failure.what(),
                           failure.location().c_str());
        // Sets the status instead of returning, so the folder is still removed; by then unwinding
        // has already stopped the simulator.
        status = 1;
    } catch (const std::exception& error) {
        (void)std::fprintf(stderr, "bench_meter_exchange: %s\n", error.what());
        status = 1;
    }
    std::filesystem::remove_all(folder);
    return status;
}
