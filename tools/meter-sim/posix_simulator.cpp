#include "posix_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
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
#include <deque>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>

namespace dmm::sim {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr milliseconds modeCheckInterval{1000};

int signalPipe[2] = {-1, -1};

extern "C" void noteSignal(int) {
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void installSignalHandlers() {
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        fail("signal pipe");
    }
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(signalNumber, &action, nullptr);
    }
    (void)signal(SIGPIPE, SIG_IGN);
}

// Echo, canonical input, signals and translation would turn the line into a terminal; the
// logger's own raw settings (marking, data bits) are left as they are.
bool clearTerminalModes(termios& line) {
    constexpr tcflag_t local = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
    constexpr tcflag_t input = ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP;
    const bool changed =
        (line.c_lflag & local) != 0 || (line.c_oflag & OPOST) != 0 || (line.c_iflag & input) != 0;
    line.c_lflag &= ~local;
    line.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    line.c_iflag &= ~input;
    return changed;
}

// The pseudo-terminal pair and the symlink to its slave.
class Line {
public:
    explicit Line(std::string linkPath) : linkPath_(std::move(linkPath)) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            fail("pseudo-terminal");
        }
        std::array<char, 128> name{};
        if (ptsname_r(master_, name.data(), name.size()) != 0) {
            fail("pseudo-terminal name");
        }
        slavePath_ = name.data();
        slave_ = open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) {
            fail("pseudo-terminal slave");
        }
        termios line{};
        if (tcgetattr(slave_, &line) != 0) {
            fail("slave settings");
        }
        cfmakeraw(&line);
        line.c_cflag |= CLOCAL;
        cfsetispeed(&line, B1200);
        cfsetospeed(&line, B1200);
        if (tcsetattr(slave_, TCSANOW, &line) != 0) {
            fail("slave settings");
        }
        int packetMode = 1;
        if (ioctl(master_, TIOCPKT, &packetMode) != 0) {
            fail("packet mode");
        }
        // Watched only from here on: the simulator's own opening is not counted.
        openWatch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (openWatch_ < 0 || inotify_add_watch(openWatch_, slavePath_.c_str(),
                                                IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
            fail("watching the slave's openings");
        }
    }
    ~Line() {
        removeLink();
        closeMaster();
        if (slave_ >= 0) {
            close(slave_);
        }
        if (openWatch_ >= 0) {
            close(openWatch_);
        }
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    int master() const { return master_; }
    // Readable when another process has opened or closed the slave.
    int openWatch() const { return openWatch_; }
    // How many other processes have the slave open, as far as the openings seen so far tell.
    int openedByOthers() const { return openedByOthers_; }

    // A real port is released when the last process that had it open closes it, however it
    // ended; the slave, which the simulator itself keeps open, would keep the exclusive mode
    // of a logger that was killed outright. Once no other process has the slave open, the
    // exclusive mode is cleared.
    void followOpenings() {
        alignas(inotify_event) std::array<char, 4096> events{};
        for (;;) {
            const auto count = read(openWatch_, events.data(), events.size());
            if (count <= 0) {
                return;
            }
            for (std::size_t at = 0; at < static_cast<std::size_t>(count);) {
                inotify_event event{};
                std::memcpy(&event, events.data() + at, sizeof event);
                at += sizeof event + event.len;
                noteOpening(event.mask);
            }
        }
    }
    const std::string& slavePath() const { return slavePath_; }

    void keepRaw() const {
        termios line{};
        if (tcgetattr(slave_, &line) == 0 && clearTerminalModes(line)) {
            tcsetattr(slave_, TCSANOW, &line);
        }
    }

    // Characters on the line before anyone can open it: written at once, unpaced.
    void sendBeforeOpening(const std::string& bytes) const {
        if (!bytes.empty() && write(master_, bytes.data(), bytes.size()) < 0) {
            fail("writing the stale characters");
        }
    }

    // Characters written to the line that the logger has not read yet.
    int unread() const {
        int count = 0;
        return ioctl(slave_, FIONREAD, &count) == 0 ? count : 0;
    }

    void closeMaster() {
        if (master_ >= 0) {
            close(master_);
            master_ = -1;
        }
    }

    void placeLink() {
        struct stat existing {};
        if (lstat(linkPath_.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
            errno = EEXIST;
            fail("will not replace " + linkPath_);
        }
        const std::string temporary = linkPath_ + ".new" + std::to_string(getpid());
        unlink(temporary.c_str());
        if (symlink(slavePath_.c_str(), temporary.c_str()) != 0 ||
            rename(temporary.c_str(), linkPath_.c_str()) != 0) {
            fail("symlink " + linkPath_);
        }
    }

private:
    void noteOpening(std::uint32_t mask) {
        if ((mask & IN_OPEN) != 0) {
            ++openedByOthers_;
        }
        if ((mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) != 0 && openedByOthers_ > 0 &&
            --openedByOthers_ == 0) {
            ioctl(slave_, TIOCNXCL);
        }
    }

    void removeLink() const {
        std::array<char, 128> target{};
        const auto length = readlink(linkPath_.c_str(), target.data(), target.size() - 1);
        if (length > 0 &&
            slavePath_ == std::string(target.data(), static_cast<std::size_t>(length))) {
            unlink(linkPath_.c_str());
        }
    }

    std::string linkPath_;
    std::string slavePath_;
    int master_ = -1;
    int slave_ = -1;
    int openWatch_ = -1;
    int openedByOthers_ = 0;
};

// Replaced whole, so that a reader never sees half of it.
void writeFile(const std::string& path, const std::string& text) {
    if (path.empty()) {
        return;
    }
    const std::string temporary = path + ".new";
    {
        std::ofstream file(temporary, std::ios::trunc);
        file << text;
    }
    (void)std::rename(temporary.c_str(), path.c_str());
}

void writeCount(const std::string& path, unsigned answered) {
    writeFile(path, std::to_string(answered) + "\n");
}

struct TimedBytes {
    Clock::time_point due;
    std::string bytes;
};

// The meter's side of the exchange: input taken one character time apart, replies after the
// meter's delay, output sent one character time apart (all at once when unpaced).
class Simulation {
public:
    Simulation(const SimOptions& options, MeterModel& meter, Line& line)
        : options_(options),
          meter_(meter),
          line_(line),
          characterTime_(options.bitRate == 0 ? nanoseconds(0)
                                              : nanoseconds(10'000'000'000LL / options.bitRate)) {}

    int run() {
        writeCount(options_.countFile, 0);
        auto lastModeCheck = Clock::now();
        while (!stopping_) {
            const auto now = Clock::now();
            takeInput(now);
            queueDueReplies(now);
            sendOutput(now);
            if (now - lastModeCheck >= modeCheckInterval) {
                line_.keepRaw();
                lastModeCheck = now;
            }
            if (finished()) {
                letTheLoggerReadTheLastReply();
                break;
            }
            noteLineState();
            waitForWork(std::min(nextDeadline(), lastModeCheck + modeCheckInterval));
        }
        return 0;
    }

    unsigned answered() const { return meter_.requestsAnswered(); }

private:
    // Kept in the line file each time it changes, so that a test can wait for the line to be
    // let go and quiet instead of guessing how long a reply takes.
    void noteLineState() {
        const bool quiet = input_.empty() && replies_.empty() && output_.empty();
        std::string state =
            std::to_string(line_.openedByOthers()) + (quiet ? " quiet\n" : " busy\n");
        if (state != lineState_) {
            writeFile(options_.lineFile, state);
            lineState_ = std::move(state);
        }
    }

    bool finished() const {
        return options_.exitAfter && answered() >= *options_.exitAfter && replies_.empty() &&
               output_.empty();
    }

    // A hang-up discards what the logger has not read; so the line ends only once the last
    // reply has been read: when the next request comes, or when nothing has been left unread
    // for a while (the driver takes a moment to count what was written), or at a limit.
    void letTheLoggerReadTheLastReply() {
        constexpr milliseconds readLimit{5000};
        constexpr milliseconds settled{200};
        constexpr milliseconds pollInterval{5};
        const auto now = Clock::now();
        const auto limit = now + readLimit;
        auto readSince = now;
        const unsigned requestsBefore = meter_.requestsReceived();
        while (!stopping_ && meter_.requestsReceived() == requestsBefore) {
            const auto moment = Clock::now();
            if (line_.unread() > 0) {
                readSince = moment;
            } else if (moment - readSince >= settled) {
                return;
            }
            if (moment >= limit) {
                return;
            }
            waitForWork(moment + pollInterval);
            takeInput(Clock::now());
        }
    }

    Clock::time_point nextDeadline() const {
        auto deadline = Clock::time_point::max();
        if (!input_.empty()) {
            deadline = std::min(deadline, nextInputTime_);
        }
        if (!replies_.empty()) {
            deadline = std::min(deadline, replies_.front().due);
        }
        if (!output_.empty() && !outputBlocked_) {
            deadline = std::min(deadline, nextOutputTime_);
        }
        return deadline;
    }

    void waitForWork(Clock::time_point deadline) {
        std::array<pollfd, 3> descriptors{{{line_.master(), POLLIN, 0},
                                           {signalPipe[0], POLLIN, 0},
                                           {line_.openWatch(), POLLIN, 0}}};
        if (outputBlocked_) {
            descriptors[0].events |= POLLOUT;
        }
        const auto remaining = deadline - Clock::now();
        const int timeout = remaining <= nanoseconds(0)
                                ? 0
                                : static_cast<int>(std::min<long long>(
                                      std::chrono::ceil<milliseconds>(remaining).count(), 60'000));
        if (poll(descriptors.data(), descriptors.size(), timeout) <= 0) {
            return;
        }
        if (descriptors[1].revents != 0) {
            stopping_ = true;
        }
        if (descriptors[2].revents != 0) {
            line_.followOpenings();
        }
        if ((descriptors[0].revents & POLLOUT) != 0) {
            outputBlocked_ = false;
        }
        if ((descriptors[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            readMaster();
        }
    }

    void readMaster() {
        std::array<char, 4096> bytes{};
        while (true) {
            const auto count = read(line_.master(), bytes.data(), bytes.size());
            if (count <= 0) {
                return;  // EAGAIN; the simulator's own slave keeps the line from ending
            }
            // Packet mode: a status byte, then data only when it is 0.
            const auto status = static_cast<unsigned char>(bytes[0]);
            if (status == TIOCPKT_DATA) {
                // A character is there only once its 10 bit times on the line have passed.
                if (input_.empty()) {
                    nextInputTime_ = std::max(nextInputTime_, Clock::now() + characterTime_);
                }
                input_.append(bytes.data() + 1, static_cast<std::size_t>(count - 1));
            } else if ((status & TIOCPKT_FLUSHREAD) != 0 && !options_.unaskedOnOpen.empty()) {
                queueOutput(options_.unaskedOnOpen, Clock::now());
            }
        }
    }

    void takeInput(Clock::time_point now) {
        while (!input_.empty() && now >= nextInputTime_) {
            const char byte = input_.front();
            input_.erase(0, 1);
            // Timed from when the character was complete on the line, not from when the
            // simulator woke to see it: its own wake-up latency must not slow the line.
            const auto complete = characterTime_ > nanoseconds(0) ? nextInputTime_ : now;
            nextInputTime_ += characterTime_;
            if (auto reply = meter_.receive(byte)) {
                replies_.push_back(
                    {complete + milliseconds(options_.replyDelayMs), std::move(*reply)});
            }
        }
    }

    void queueDueReplies(Clock::time_point now) {
        while (!replies_.empty() && replies_.front().due <= now) {
            queueOutput(replies_.front().bytes, replies_.front().due);
            replies_.pop_front();
            writeCount(options_.countFile, answered() - static_cast<unsigned>(replies_.size()));
        }
    }

    void queueOutput(const std::string& bytes, Clock::time_point now) {
        if (output_.empty()) {
            // The first character is complete on the line after its own 10 bit times.
            nextOutputTime_ = std::max(nextOutputTime_, now + characterTime_);
        }
        output_ += bytes;
    }

    void sendOutput(Clock::time_point now) {
        while (!output_.empty() && !outputBlocked_ && now >= nextOutputTime_) {
            const std::size_t length = characterTime_ > nanoseconds(0) ? 1 : output_.size();
            const auto written = write(line_.master(), output_.data(), length);
            if (written <= 0) {
                outputBlocked_ = errno == EAGAIN;  // the logger is not reading; wait for room
                if (!outputBlocked_) {
                    output_.clear();
                }
                return;
            }
            output_.erase(0, static_cast<std::size_t>(written));
            nextOutputTime_ += characterTime_;
        }
    }

    const SimOptions& options_;
    MeterModel& meter_;
    Line& line_;
    nanoseconds characterTime_;
    std::string input_;
    std::deque<TimedBytes> replies_;
    std::string output_;
    Clock::time_point nextInputTime_{};
    Clock::time_point nextOutputTime_{};
    bool outputBlocked_ = false;
    bool stopping_ = false;
    std::string lineState_;  // as last written to the line file
};

}  // namespace

int runSimulator(const SimOptions& options, MeterModel& meter) {
    installSignalHandlers();
    Line line(options.linkPath);
    line.sendBeforeOpening(options.staleAtStart);
    line.placeLink();
    std::cout << "meter-sim: meter on " << line.slavePath() << " at " << options.linkPath
              << std::endl;
    Simulation simulation(options, meter, line);
    const int status = simulation.run();
    line.closeMaster();
    writeCount(options.countFile, simulation.answered());
    std::cout << "meter-sim: requests answered: " << simulation.answered() << std::endl;
    return status;
}

}  // namespace dmm::sim
