// Linux only: TIOCGICOUNT, TIOCGEXCL and CMSPAR come from the kernel's headers,
// and the pseudo-terminal test uses the kernel's device numbers for terminal slaves.
#include "meter/posix_serial_port.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <utility>

#include "fault/failure.h"
#include "posix/retry_on_interrupt.h"

namespace dmm {
namespace {

constexpr const char* openLocation = "MeterLink::open";
constexpr const char* sendLocation = "MeterLink::sendLine";

[[noreturn]] void unavailable() {
    raiseFailure(FailureKind::deviceUnavailable, openLocation);
}

// Failures of open(2) on a serial device. Every refusal means the port cannot be had.
FailureKind openFailure(int error) {
    switch (error) {
        case ENOMEM:
            return FailureKind::outOfMemory;
        default:  // ENOENT, ENXIO, ENODEV, EIO, EBUSY, EACCES, EPERM, EMFILE, ...
            return FailureKind::deviceUnavailable;
    }
}

// Owns a descriptor being claimed until the claim is complete; undoes what was done.
class Claim {
public:
    explicit Claim(int descriptor) : descriptor_(descriptor) {}
    ~Claim() {
        if (descriptor_ < 0) {
            return;
        }
        if (exclusive_) {
            ioctl(descriptor_, TIOCNXCL);
        }
        ::close(descriptor_);
    }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    Claim(Claim&&) = delete;
    Claim& operator=(Claim&&) = delete;

    int descriptor() const { return descriptor_; }
    void markExclusive() { exclusive_ = true; }
    int release() { return std::exchange(descriptor_, -1); }

private:
    int descriptor_;
    bool exclusive_ = false;
};

bool isPseudoTerminalSlave(int descriptor) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISCHR(status.st_mode)) {
        return false;
    }
    constexpr unsigned bsdSlaveMajor = 3;
    constexpr unsigned firstUnix98SlaveMajor = 136;
    constexpr unsigned lastUnix98SlaveMajor = 143;
    const unsigned deviceMajor = major(status.st_rdev);
    return deviceMajor == bsdSlaveMajor ||
           (deviceMajor >= firstUnix98SlaveMajor && deviceMajor <= lastUnix98SlaveMajor);
}

// Another program holds the port in the driver's exclusive mode. Only root gets this far
// past that mode, and must not take the port over nor end the other's claim.
bool heldExclusivelyByAnother(int descriptor) {
    int exclusive = 0;
    return ioctl(descriptor, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
}

std::optional<speed_t> speedOf(std::uint16_t bitRate) {
    constexpr std::array<std::pair<std::uint16_t, speed_t>, 16> speeds{{
        {50, B50},
        {75, B75},
        {110, B110},
        {134, B134},
        {150, B150},
        {200, B200},
        {300, B300},
        {600, B600},
        {1200, B1200},
        {1800, B1800},
        {2400, B2400},
        {4800, B4800},
        {9600, B9600},
        {19200, B19200},
        {38400, B38400},
        {57600, B57600},
    }};
    for (const auto& [rate, speed] : speeds) {
        if (rate == bitRate) {
            return speed;
        }
    }
    return std::nullopt;
}

tcflag_t sizeFlag(int dataBits) {
    switch (dataBits) {
        case 5:
            return CS5;
        case 6:
            return CS6;
        case 7:
            return CS7;
        default:
            return CS8;
    }
}

tcflag_t parityFlags(Parity parity) {
    switch (parity) {
        case Parity::odd:
            return PARENB | PARODD;
        case Parity::even:
            return PARENB;
        case Parity::mark:
            return PARENB | CMSPAR | PARODD;
        case Parity::space:
            return PARENB | CMSPAR;
        case Parity::none:
            break;
    }
    return 0;
}

// The raw line of `settings` on top of `base`: no translation in either direction, no flow
// control, modem-status lines ignored, framing errors and breaks marked in-band, reads that
// return at once. Nullopt for a line this port cannot give (the waits for control lines, a
// bit rate the driver lacks, 1.5 stop bits beside more than 5 data bits).
std::optional<termios> rawLine(const LineSettings& settings, termios base) {
    const auto speed = speedOf(settings.bitRate);
    const bool waitsForControlLines =
        settings.ctsTimeoutMs != 0 || settings.dsrTimeoutMs != 0 || settings.cdTimeoutMs != 0;
    const bool oddStopBits = settings.stopBits == StopBits::oneAndHalf && settings.dataBits != 5;
    if (!speed || waitsForControlLines || oddStopBits) {
        return std::nullopt;
    }
    termios line = base;
    // Framing errors are only reported with input checking on. Without a parity bit that
    // examines nothing else; with one, parity errors would count as line errors, so it stays off.
    line.c_iflag = PARMRK | (settings.parity == Parity::none ? INPCK : 0U);
    line.c_oflag = 0;
    line.c_lflag = 0;
    line.c_cflag = CREAD | CLOCAL | HUPCL | sizeFlag(settings.dataBits) |
                   (settings.stopBits == StopBits::one ? 0U : CSTOPB) |
                   parityFlags(settings.parity);
    line.c_cc[VMIN] = 1;  // with O_NONBLOCK an empty read then fails with EAGAIN, not 0
    line.c_cc[VTIME] = 0;
    cfsetispeed(&line, *speed);
    cfsetospeed(&line, *speed);
    return line;
}

constexpr tcflag_t inputMask = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR |
                               ICRNL | IXON | IXANY | IXOFF | IMAXBEL | IUTF8;
constexpr tcflag_t outputMask = OPOST | ONLCR | OCRNL | ONOCR | ONLRET;
constexpr tcflag_t localMask = ICANON | ECHO | ECHONL | ISIG | IEXTEN;
constexpr tcflag_t controlMask = CSTOPB | PARENB | PARODD | CMSPAR | CREAD | CLOCAL | CRTSCTS;

// Whether the driver holds the line that was asked for; a pseudo-terminal may keep CS8.
bool holds(const termios& actual, const termios& wanted, bool pseudoTerminal) {
    const bool sizeHeld = (actual.c_cflag & CSIZE) == (wanted.c_cflag & CSIZE) ||
                          (pseudoTerminal && (actual.c_cflag & CSIZE) == CS8);
    return sizeHeld && (actual.c_iflag & inputMask) == (wanted.c_iflag & inputMask) &&
           (actual.c_oflag & outputMask) == (wanted.c_oflag & outputMask) &&
           (actual.c_lflag & localMask) == (wanted.c_lflag & localMask) &&
           (actual.c_cflag & controlMask) == (wanted.c_cflag & controlMask) &&
           cfgetispeed(&actual) == cfgetispeed(&wanted) &&
           cfgetospeed(&actual) == cfgetospeed(&wanted) && actual.c_cc[VMIN] == wanted.c_cc[VMIN] &&
           actual.c_cc[VTIME] == wanted.c_cc[VTIME];
}

void setLine(int descriptor, const LineSettings& settings, bool pseudoTerminal) {
    termios current{};
    if (tcgetattr(descriptor, &current) != 0) {
        unavailable();
    }
    auto wanted = rawLine(settings, current);
    if (!wanted) {
        unavailable();
    }
    if (tcsetattr(descriptor, TCSANOW, &*wanted) != 0) {
        // Some C libraries refuse the data bits of a pseudo-terminal instead of ignoring them.
        if (!pseudoTerminal || errno != EINVAL) {
            unavailable();
        }
        wanted->c_cflag = (wanted->c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS8;
        if (tcsetattr(descriptor, TCSANOW, &*wanted) != 0) {
            unavailable();
        }
    }
    termios actual{};
    if (tcgetattr(descriptor, &actual) != 0 || !holds(actual, *wanted, pseudoTerminal)) {
        unavailable();
    }
}

// DTR asserted, RTS as the settings say. A pseudo-terminal has no modem-control lines.
void setControlLines(int descriptor, bool rtsHeldOff, bool pseudoTerminal) {
    int dtr = TIOCM_DTR;
    int rts = TIOCM_RTS;
    const bool set = ioctl(descriptor, TIOCMBIS, &dtr) == 0 &&
                     ioctl(descriptor, rtsHeldOff ? TIOCMBIC : TIOCMBIS, &rts) == 0;
    if (!set && !(pseudoTerminal && errno == ENOTTY)) {
        unavailable();
    }
}

std::optional<std::uint64_t> overrunCount(int descriptor) {
    serial_icounter_struct counters{};
    if (ioctl(descriptor, TIOCGICOUNT, &counters) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(static_cast<unsigned>(counters.overrun)) +
           static_cast<unsigned>(counters.buf_overrun);
}

void sleepFor(std::chrono::nanoseconds duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    const timespec request{static_cast<time_t>(seconds.count()),
                           static_cast<long>((duration - seconds).count())};
    // An interrupted sleep only ends early; the caller looks again.
    nanosleep(&request, nullptr);
}

}  // namespace

PosixSerialPort::PosixSerialPort(std::string com1Device, std::string com2Device)
    : devices_{std::move(com1Device), std::move(com2Device)} {}

PosixSerialPort::PosixSerialPort(std::string device) : devices_{device, std::move(device)} {}

PosixSerialPort::~PosixSerialPort() {
    close(std::chrono::milliseconds::zero());
}

void PosixSerialPort::open(const LineSettings& settings) {
    if (descriptor_ >= 0 || settings.port < 1 || settings.port > 2) {
        unavailable();
    }
    const std::string& path = devices_[settings.port - 1];
    const int opened = retryOnInterrupt(
        [&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    if (opened < 0) {
        raiseFailure(openFailure(errno), openLocation);
    }
    Claim claim(opened);
    const int descriptor = claim.descriptor();
    // A UART node with no hardware behind it fails the terminal test too: its driver keeps
    // the port in an I/O error state that refuses every request. (The port type a driver
    // reports tells nothing: USB adapters report none, whatever is behind them.)
    if (isatty(descriptor) == 0 || heldExclusivelyByAnother(descriptor) ||
        flock(descriptor, LOCK_EX | LOCK_NB) != 0 || ioctl(descriptor, TIOCEXCL) != 0) {
        unavailable();
    }
    claim.markExclusive();
    const bool pseudoTerminal = isPseudoTerminalSlave(descriptor);
    setLine(descriptor, settings, pseudoTerminal);
    if (tcflush(descriptor, TCIFLUSH) != 0) {
        unavailable();
    }
    setControlLines(descriptor, settings.rtsHeldOff, pseudoTerminal);

    const auto overruns = overrunCount(descriptor);
    countersKept_ = overruns.has_value();
    overrunsSeen_ = overruns.value_or(0);
    pseudoTerminal_ = pseudoTerminal;
    characterTime_ = lineTime(settings, 1);
    hungUp_ = false;
    decoder_.reset();
    descriptor_ = claim.release();
}

void PosixSerialPort::receive(ReceiveSink& sink) {
    if (descriptor_ < 0 || hungUp_) {
        return;
    }
    std::array<char, 1024> bytes{};
    while (true) {
        const auto count =
            retryOnInterrupt([&] { return ::read(descriptor_, bytes.data(), bytes.size()); });
        if (count > 0) {
            decoder_.feed(std::string_view(bytes.data(), static_cast<std::size_t>(count)), sink);
            if (static_cast<std::size_t>(count) < bytes.size()) {
                break;  // the driver had no more; what arrives later wakes the waiter
            }
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        // 0 (end of file) or a failure (EIO after a hang-up, ENXIO for a vanished device):
        // the line has ended. The descriptor stops being watched, so it cannot spin a wait.
        hungUp_ = true;
        sink.hangUp();
        return;
    }
    noteOverruns(sink);
}

void PosixSerialPort::noteOverruns(ReceiveSink& sink) {
    if (!countersKept_) {
        return;
    }
    if (const auto overruns = overrunCount(descriptor_); overruns && *overruns != overrunsSeen_) {
        overrunsSeen_ = *overruns;
        sink.lineError();
    }
}

std::size_t PosixSerialPort::send(std::string_view bytes) {
    if (descriptor_ < 0) {
        raiseFailure(FailureKind::badFileNameOrNumber, sendLocation);
    }
    const auto written =
        retryOnInterrupt([&] { return ::write(descriptor_, bytes.data(), bytes.size()); });
    if (written >= 0) {
        return static_cast<std::size_t>(written);
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return 0;
    }
    // EIO after a hang-up, ENXIO or ENODEV for a vanished device.
    raiseFailure(FailureKind::deviceIoError, sendLocation);
}

void PosixSerialPort::drain(std::chrono::milliseconds limit) noexcept {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    constexpr std::chrono::nanoseconds longestSleep = std::chrono::milliseconds(50);
    while (true) {
        int queued = 0;
        if (ioctl(descriptor_, TIOCOUTQ, &queued) != 0) {
            return;
        }
        if (queued <= 0) {
            // What is left sits in the UART's own FIFO; the driver bounds this wait itself.
            retryOnInterrupt([&] { return tcdrain(descriptor_); });
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            tcflush(descriptor_, TCOFLUSH);
            return;
        }
        sleepFor(std::min(
            {characterTime_ * queued, longestSleep, std::chrono::nanoseconds(deadline - now)}));
    }
}

void PosixSerialPort::close(std::chrono::milliseconds drainLimit) noexcept {
    if (descriptor_ < 0) {
        return;
    }
    if (!hungUp_) {
        drain(drainLimit);
        int lines = TIOCM_DTR | TIOCM_RTS;
        ioctl(descriptor_, TIOCMBIC, &lines);
    }
    ioctl(descriptor_, TIOCNXCL);
    ::close(descriptor_);
    descriptor_ = -1;
    hungUp_ = false;
    pseudoTerminal_ = false;
    decoder_.reset();
}

}  // namespace dmm
