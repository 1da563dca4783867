// The guest half of the serial rig: runs the meter link against a real 16550 UART inside a
// virtual machine and reports what it sees on its console, one "RIG ..." line per finding.
// Then it opens a UART node with no hardware behind it, and a USB serial adapter when the
// guest has one.
//
// The host plays the meter on the far end of the UART and reads the UART's registers; the two
// halves keep step through "RIG READY-n" lines, after which the host acts. The program judges
// nothing itself: it reports what the link returned or raised, and what the driver says about
// the line (its settings and error counters, through a second descriptor of the guest's own;
// what it received, from /proc), so that the host compares all of it with what it sent and
// saw.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "fault/failure.h"
#include "meter/meter_link.h"
#include "meter/posix_serial_port.h"
#include "wait/posix_waiter.h"

namespace dmm::rig {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view settingsText = "COM2: 1200, N, 7, 2, RS, CS, DS, CD";
constexpr std::size_t replyLength = 14;
constexpr std::size_t staleInputLength = 6;
constexpr std::size_t partialReplyLength = 5;  // what the host sends of the reply at step 4
constexpr auto hostLimit = 20s;                // the longest the guest waits for the host to act
constexpr auto lineSlice = 20ms;

// The rig itself cannot go on (the host did not act in time); not a finding about the link.
class RigStop : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

void report(const std::string& line) {
    const std::string text = "RIG " + line + "\n";
    [[maybe_unused]] const auto written = write(STDOUT_FILENO, text.data(), text.size());
}

std::string hexText(std::string_view bytes) {
    static constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        const auto value = static_cast<unsigned char>(c);
        text += digits[value >> 4U];
        text += digits[value & 0x0FU];
    }
    return text;
}

std::string failureText(const Failure& failure) {
    return "failure " + std::to_string(failureNumber(failure.kind()));
}

// The host's "GO-n" line on the console, which follows each "READY-n" once the host has
// done its part. Echo is off, so that the host's lines do not come back to it.
class HostConsole {
public:
    HostConsole() {
        termios settings{};
        if (tcgetattr(STDIN_FILENO, &settings) == 0) {
            settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            tcsetattr(STDIN_FILENO, TCSANOW, &settings);
        }
    }

    void ready(int step) {
        report("READY-" + std::to_string(step));
        const std::string wanted = "GO-" + std::to_string(step);
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const auto limitMs = std::chrono::duration_cast<std::chrono::milliseconds>(hostLimit);
        if (poll(&input, 1, static_cast<int>(limitMs.count())) != 1) {
            throw RigStop("no " + wanted + " from the host");
        }
        std::array<char, 64> line{};
        const auto length = ::read(STDIN_FILENO, line.data(), line.size());
        const std::string_view got(line.data(), length > 0 ? static_cast<std::size_t>(length) : 0U);
        if (got.substr(0, got.find_first_of("\r\n")) != wanted) {
            throw RigStop("expected " + wanted + " from the host, got '" + std::string(got) + "'");
        }
    }
};

// What the driver counted on the UART, from /proc/tty/driver/serial: read without opening
// the device, since every opening of a tty raises DTR and RTS again.
struct DriverCounts {
    unsigned received = 0;
    unsigned breaks = 0;
};

DriverCounts driverCounts(const std::string& uartIndex) {
    std::ifstream table("/proc/tty/driver/serial");
    std::string line;
    while (std::getline(table, line)) {
        if (line.rfind(uartIndex + ":", 0) != 0) {
            continue;
        }
        const auto field = [&line](const std::string& name) {
            const auto at = line.find(" " + name + ":");
            return at == std::string::npos
                       ? 0U
                       : static_cast<unsigned>(std::stoul(line.substr(at + name.size() + 2)));
        };
        return {field("rx"), field("brk")};
    }
    throw RigStop("no line for UART " + uartIndex + " in /proc/tty/driver/serial");
}

std::string uartIndexOf(std::string_view device) {
    const auto digits = device.find_last_not_of("0123456789");
    return std::string(device.substr(digits + 1));
}

// A second descriptor on the device, used only to ask the driver about the line; it never
// reads, so it takes nothing from the link. Its opening raises DTR and RTS, so it is opened
// only where the host has checked those lines or where the link opens after it.
class LineObserver {
public:
    explicit LineObserver(const char* device) : device_(device) {}
    ~LineObserver() { close(); }
    LineObserver(const LineObserver&) = delete;
    LineObserver& operator=(const LineObserver&) = delete;

    // Non-blocking, so that the opening waits for no carrier.
    void open() {
        close();
        descriptor_ = ::open(device_, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor_ < 0) {
            throw RigStop(std::string("cannot open ") + device_ + ": " + std::strerror(errno));
        }
    }

    void close() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
            descriptor_ = -1;
        }
    }

    std::string settings() const {
        termios settings{};
        if (tcgetattr(descriptor_, &settings) != 0) {
            return std::string("unreadable: ") + std::strerror(errno);
        }
        const auto speed = cfgetospeed(&settings) == B1200 && cfgetispeed(&settings) == B1200
                               ? std::string("1200")
                               : std::string("other");
        const auto size = settings.c_cflag & CSIZE;
        const auto* data = size == CS5 ? "5" : size == CS6 ? "6" : size == CS7 ? "7" : "8";
        const auto* parity = (settings.c_cflag & PARENB) == 0U ? "none" : "on";
        const auto* stop = (settings.c_cflag & CSTOPB) != 0U ? "2" : "1";
        return "speed=" + speed + " data=" + data + " parity=" + parity + " stop=" + stop;
    }

    std::string counters() const {
        serial_icounter_struct counters{};
        if (ioctl(descriptor_, TIOCGICOUNT, &counters) != 0) {
            return std::string("failed: ") + std::strerror(errno);
        }
        return "ok rx=" + std::to_string(counters.rx) + " brk=" + std::to_string(counters.brk) +
               " frame=" + std::to_string(counters.frame) +
               " overrun=" + std::to_string(counters.overrun);
    }

private:
    const char* device_;
    int descriptor_ = -1;
};

// The guest's port as the link sees it, counting the characters the link takes from the
// line: what a read has taken in, whether or not it has returned it yet.
class CountedPort final : public SerialPort {
public:
    explicit CountedPort(SerialPort& port) : port_(port) {}

    void open(const LineSettings& settings) override { port_.open(settings); }
    bool isOpen() const override { return port_.isOpen(); }
    int waitDescriptor() const override { return port_.waitDescriptor(); }
    void receive(ReceiveSink& sink) override {
        Counting counting(sink, taken_);
        port_.receive(counting);
    }
    std::size_t send(std::string_view bytes) override { return port_.send(bytes); }
    void close(std::chrono::milliseconds drainLimit) noexcept override { port_.close(drainLimit); }

    std::size_t taken() const { return taken_; }

private:
    class Counting final : public ReceiveSink {
    public:
        Counting(ReceiveSink& sink, std::size_t& taken) : sink_(sink), taken_(taken) {}
        void character(unsigned char value, bool lineError) override {
            ++taken_;
            sink_.character(value, lineError);
        }
        void lineError() override { sink_.lineError(); }
        void hangUp() override { sink_.hangUp(); }

    private:
        ReceiveSink& sink_;
        std::size_t& taken_;
    };

    SerialPort& port_;
    std::size_t taken_ = 0;
};

// Runs `action` once, from the first wait of the program in which `seen` holds.
class OnceSeen final : public WaitTimer {
public:
    OnceSeen(std::function<bool()> seen, std::function<void()> action)
        : seen_(std::move(seen)), action_(std::move(action)) {}
    std::optional<Duration> dueAt() const override {
        return !done_ && seen_() ? std::optional<Duration>(Duration::zero()) : std::nullopt;
    }
    void fire() override {
        done_ = true;
        action_();
    }

private:
    std::function<bool()> seen_;
    std::function<void()> action_;
    bool done_ = false;
};

// The devices the guest is given: the UART the host plays the meter on, a UART node with no
// hardware behind it, and a USB serial adapter ("-" when the guest has none).
struct GuestDevices {
    const char* uart;
    const char* absentUart;
    const char* usbAdapter;
};

class Guest {
public:
    explicit Guest(const GuestDevices& devices)
        : devices_(devices),
          uartIndex_(uartIndexOf(devices.uart)),
          port_(devices.uart),
          countedPort_(port_),
          link_(countedPort_, waiter_),
          observer_(devices.uart) {}

    int run() {
        report("START");
        if (!opening()) {
            return 1;
        }
        exchange(1);
        exchange(2);
        breakBetweenReads();
        breakWhileWaiting();
        closing();
        reopening();
        closeRightAfterSending();
        portWithoutHardware();
        usbAdapter();
        report("DONE ok");
        return 0;
    }

private:
    bool opening() {
        try {
            link_.open(settingsText);
        } catch (const Failure& failure) {
            report("OPENED " + failureText(failure));
            return false;
        }
        report("OPENED ok");
        report(std::string("PORT-KIND ") +
               (port_.isPseudoTerminal() ? "pseudo-terminal" : "real-port"));
        host_.ready(1);
        observer_.open();
        report("SETTINGS " + observer_.settings());
        report("COUNTERS " + observer_.counters());
        observer_.close();
        return true;
    }

    // One read of a reply, reported as "RESULT-n reply <hex>" or "RESULT-n failure <code>".
    void read(int step, bool withTime = false) {
        const auto started = Clock::now();
        std::string result;
        try {
            result = "reply " + hexText(link_.readExactly(replyLength));
        } catch (const Failure& failure) {
            result = failureText(failure);
        }
        if (withTime) {
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
            result += " ms=" + std::to_string(elapsed.count());
        }
        report("RESULT-" + std::to_string(step) + " " + result);
    }

    void exchange(int step) {
        link_.sendLine("D");
        read(step);
    }

    void markCounts() { mark_ = driverCounts(uartIndex_); }

    DriverCounts countsSinceMark() const {
        const auto now = driverCounts(uartIndex_);
        return {now.received - mark_.received, now.breaks - mark_.breaks};
    }

    // Waits as the logger's own waits do (collecting from the line meanwhile) until the
    // driver has counted what the host was to send.
    void awaitLine(const std::function<bool(const DriverCounts&)>& seen, const char* what) {
        const auto limit = Clock::now() + hostLimit;
        while (!seen(countsSinceMark())) {
            if (Clock::now() >= limit) {
                throw RigStop(std::string("the driver never saw ") + what);
            }
            waiter_.pause(lineSlice);
        }
    }

    // The host sends a break, then a reply once the break is in.
    void breakBetweenReads() {
        markCounts();
        host_.ready(3);
        awaitLine([](const DriverCounts& counts) { return counts.breaks >= 1; }, "the break");
        report("BREAK-SEEN-3");
        // The break's own character counts as received, too.
        awaitLine([](const DriverCounts& counts) { return counts.received >= replyLength + 1; },
                  "the reply");
        read(3);
        read(3);
    }

    // The host sends part of a reply as the read begins, then a break once the read has taken
    // that part in and waits for the rest.
    void breakWhileWaiting() {
        markCounts();
        host_.ready(4);
        const auto reportWaiting = [this] {
            report("WAITING-4 rx=" + std::to_string(countsSinceMark().received));
        };
        const std::size_t takenBefore = countedPort_.taken();
        OnceSeen partTaken(
            [this, takenBefore] {
                return countedPort_.taken() - takenBefore >= partialReplyLength;
            },
            reportWaiting);
        const WaitHold timed = waiter_.runWhileHeld(partTaken);
        reportWaiting();
        read(4, true);
    }

    void closing() {
        link_.close();
        link_.close();  // a second close does nothing
        host_.ready(5);
    }

    // The host sends stale input while the port is open but the link is not.
    void reopening() {
        observer_.open();
        markCounts();
        host_.ready(6);
        awaitLine([](const DriverCounts& counts) { return counts.received >= staleInputLength; },
                  "the stale input");
        try {
            link_.open(settingsText);
        } catch (const Failure& failure) {
            throw RigStop("reopening raised " + failureText(failure));
        }
        host_.ready(7);
        exchange(7);
        observer_.close();
    }

    void closeRightAfterSending() {
        link_.sendLine("D");
        link_.close();
        host_.ready(8);
    }

    void portWithoutHardware() {
        PosixSerialPort absent(devices_.absentUart);
        MeterLink link(absent, waiter_);
        try {
            link.open(settingsText);
            report("ABSENT-OPENED ok");
        } catch (const Failure& failure) {
            report("ABSENT-OPENED " + failureText(failure));
        }
    }

    // One exchange through the adapter, whose far end the host plays as it does the UART's.
    void usbAdapter() {
        if (std::string_view(devices_.usbAdapter) == "-") {
            return;
        }
        if (access(devices_.usbAdapter, F_OK) != 0) {
            report("USB-OPENED missing");
            return;
        }
        PosixSerialPort adapter(devices_.usbAdapter);
        MeterLink link(adapter, waiter_);
        try {
            link.open(settingsText);
        } catch (const Failure& failure) {
            report("USB-OPENED " + failureText(failure));
            return;
        }
        report("USB-OPENED ok");
        report(std::string("USB-KIND ") +
               (adapter.isPseudoTerminal() ? "pseudo-terminal" : "real-port"));
        LineObserver observer(devices_.usbAdapter);
        observer.open();
        report("USB-SETTINGS " + observer.settings());
        observer.close();
        link.sendLine("D");
        try {
            report("USB-RESULT reply " + hexText(link.readExactly(replyLength)));
        } catch (const Failure& failure) {
            report("USB-RESULT " + failureText(failure));
        }
        link.close();
    }

    GuestDevices devices_;
    std::string uartIndex_;
    HostConsole host_;
    PosixWaiter waiter_;
    PosixSerialPort port_;
    CountedPort countedPort_;
    MeterLink link_;
    LineObserver observer_;
    DriverCounts mark_;
};

}  // namespace
}  // namespace dmm::rig

int main(int argc, char** argv) {
    if (argc != 4) {
        static_cast<void>(
            std::fputs("usage: rig-guest UART UART-WITHOUT-HARDWARE USB-ADAPTER|-\n", stderr));
        return 2;
    }
    try {
        return dmm::rig::Guest({argv[1], argv[2], argv[3]}).run();
    } catch (const std::exception& error) {
        dmm::rig::report(std::string("DONE failed: ") + error.what());
        return 1;
    }
}
