/*
 * Runs PosixTerminal, alone and under a Console, against real kernel objects: a fresh
 * pseudo-terminal pair for each fixture test, or pipes, files and /dev/null. The terminal gets the
 * slave or a pipe end as a plain number, while the test plays the far side, sending keys, draining
 * what was drawn and comparing the terminal settings with those noted beforehand. The descriptors
 * stay owned by the tests' own wrappers and have to outlive the terminal, since its destructor
 * still writes to them. Where a process has to die or block, the test forks a child and judges it
 * by its wait status and by what it left on the display.
 */
#include "console/posix_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "console/console.h"
#include "console/console_wiring.h"
#include "fault/failure.h"
#include "wait/posix_waiter.h"

namespace dmm {
namespace {

// Sole owner of one descriptor, with -1 for none, so a failed open is held without being closed.
// Deleting the copies also rules out moves, which is why the fixture and Pipe hold it through
// unique_ptr.
class Descriptor {
public:
    explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return descriptor_; }
    // Tests call this early to let the other side see a hang-up or end of input. Going back to -1
    // keeps the destructor from closing the same number again, which the kernel may have given to
    // another file by then.
    void reset() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
        descriptor_ = -1;
    }

private:
    int descriptor_;
};

// Everything the far end can read within a short while.
std::string drain(int descriptor) {
    std::string bytes;
    pollfd ready{descriptor, POLLIN, 0};
    // The 100 ms start afresh after each chunk, so the loop ends on silence, not after a fixed
    // total. An empty result therefore costs 100 ms and means that nothing came in that time. A
    // hang-up with no data left sets no POLLIN and ends the loop too.
    while (poll(&ready, 1, 100) == 1 && (ready.revents & POLLIN) != 0) {
        char buffer[4096];
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return bytes;
}

// Goes field by field because comparing the raw bytes of the structs could trip over padding.
bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc) &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// ASSERT_EQ needs a function returning void, and on failure it leaves only this helper: the
// calling test goes on. A short write counts as a failure.
void send(int descriptor, std::string_view bytes) {
    ASSERT_EQ(::write(descriptor, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

class PseudoTerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        int master = -1;
        int slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        master_ = std::make_unique<Descriptor>(master);
        slave_ = std::make_unique<Descriptor>(slave);
        // Noted before any PosixTerminal touches the pair, so before_ is what a restore has to
        // bring back.
        ASSERT_EQ(tcgetattr(slave, &before_), 0);
    }

    termios current() const {
        termios settings{};
        // EXPECT, not ASSERT, because this function returns a value; on failure the caller gets
        // zeroed settings.
        EXPECT_EQ(tcgetattr(slave_->get(), &settings), 0);
        return settings;
    }

    std::unique_ptr<Descriptor> master_;
    std::unique_ptr<Descriptor> slave_;
    termios before_{};
};

TEST_F(PseudoTerminalTest, SetsRawModeAndRestoresTheSettingsExactly) {
    {
        PosixTerminal terminal(slave_->get(), slave_->get());
        EXPECT_TRUE(terminal.inputIsTerminal());
        EXPECT_TRUE(terminal.outputIsTerminal());
        const termios raw = current();
        for (const auto flag : {ECHO, ICANON, ISIG, IEXTEN}) {
            EXPECT_EQ(raw.c_lflag & static_cast<tcflag_t>(flag), 0U) << "local flag " << flag;
        }
        for (const auto flag : {IXON, ICRNL, INLCR, IGNCR}) {
            EXPECT_EQ(raw.c_iflag & static_cast<tcflag_t>(flag), 0U) << "input flag " << flag;
        }
        // With VMIN 1 and VTIME 0 a read is satisfied by a single byte and no timer runs.
        EXPECT_EQ(raw.c_cc[VMIN], 1);
        EXPECT_EQ(raw.c_cc[VTIME], 0);
        terminal.restore();
        const termios after = current();
        EXPECT_TRUE(sameSettings(before_, after));
        // Raw mode again by hand: the destructor must not restore a second time.
        termios changed = after;
        // Makes a second restore visible: a new pseudo-terminal echoes on Linux, so putting the
        // noted settings back once more would switch ECHO on again.
        changed.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ASSERT_EQ(tcsetattr(slave_->get(), TCSANOW, &changed), 0);
        // Clears out the take-over and give-back sequences, so that the last check sees just what
        // the destructor writes.
        drain(master_->get());
    }
    EXPECT_EQ(current().c_lflag & ECHO, 0U);
    EXPECT_EQ(drain(master_->get()), "");
}

TEST_F(PseudoTerminalTest, TakesTheScreenOverAndGivesItBackNewestFirst) {
    std::string takeOver;
    {
        PosixTerminal terminal(slave_->get(), slave_->get());
        takeOver = drain(master_->get());
    }
    // Alternate screen, hidden cursor, no automatic wrap. The way back resets the text attributes
    // and then undoes the three in reverse: wrap, cursor, screen.
    EXPECT_EQ(takeOver, "\x1b[?1049h\x1b[?25l\x1b[?7l");
    EXPECT_EQ(drain(master_->get()), "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l");
    const termios after = current();
    EXPECT_TRUE(sameSettings(before_, after));
}

// Both masks have to come out as zero, so one flag left on is enough to fail.
bool isRaw(const termios& settings) {
    return (settings.c_lflag & static_cast<tcflag_t>(ECHO | ICANON | ISIG)) == 0 &&
           (settings.c_iflag & static_cast<tcflag_t>(IXON | ICRNL)) == 0;
}

// A stop of the program and its going on, as job control sees them; meanwhile the shell
// changes the settings as it likes.
TEST_F(PseudoTerminalTest, GivesTheTerminalBackForAStopAndTakesItAgainAfterwards) {
    constexpr std::string_view takeOver = "\x1b[?1049h\x1b[?25l\x1b[?7l";
    constexpr std::string_view giveBack = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
    PosixTerminal terminal(slave_->get(), slave_->get());
    EXPECT_EQ(drain(master_->get()), takeOver);

    terminal.giveBack();
    EXPECT_EQ(drain(master_->get()), giveBack);
    EXPECT_TRUE(sameSettings(current(), before_));
    // Giving back twice must not write the sequence again, or the shell's own screen would be
    // disturbed during the stop.
    terminal.giveBack();
    EXPECT_EQ(drain(master_->get()), "") << "given back twice";

    termios shell = before_;
    // Makes the shell's settings differ from before_, so the end of the test can tell which of the
    // two sets restore() puts back.
    shell.c_cc[VERASE] = 8;
    ASSERT_EQ(tcsetattr(slave_->get(), TCSANOW, &shell), 0);
    terminal.takeBack();
    EXPECT_EQ(drain(master_->get()), takeOver);
    EXPECT_TRUE(isRaw(current()));

    // A stop the program did not see coming: the shell put its own settings back.
    ASSERT_EQ(tcsetattr(slave_->get(), TCSANOW, &shell), 0);
    // No giveBack() came before this one, so the terminal cannot rely on its own idea of being
    // given back: it has to write the sequence and set raw mode even though it still counts as
    // taken.
    terminal.takeBack();
    EXPECT_EQ(drain(master_->get()), takeOver);
    EXPECT_TRUE(isRaw(current()));

    terminal.restore();
    EXPECT_EQ(drain(master_->get()), giveBack);
    EXPECT_TRUE(sameSettings(current(), shell)) << "not the settings it was taken with";
    // Unlike giveBack(), restore() is final, and a later takeBack() leaves screen and settings
    // alone.
    terminal.takeBack();
    EXPECT_EQ(drain(master_->get()), "") << "taken again after the end";
    EXPECT_TRUE(sameSettings(current(), shell));
}

TEST_F(PseudoTerminalTest, ACrashGivesTheTerminalBackBeforeTheSignalEndsTheProgram) {
    for (const int crash : {SIGABRT, SIGSYS, SIGTRAP}) {
        SCOPED_TRACE(::testing::Message() << "signal " << crash);
        drain(master_->get());
        // The child inherits the same pseudo-terminal. Settings belong to the terminal and not to
        // a process, so the parent sees what the child leaves behind.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            PosixTerminal terminal(slave_->get(), slave_->get());
            if (crash == SIGABRT) {
                std::abort();  // no destructor runs
            }
            static_cast<void>(raise(crash));
            // Reached only if the signal did not end the child; the normal exit then fails the
            // WIFSIGNALED check below.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Asking for the same signal shows that it still ends the program after the terminal was
        // given back, instead of being swallowed.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == crash) << "status " << status;
        EXPECT_TRUE(sameSettings(before_, current()));
        const std::string shown = drain(master_->get());
        EXPECT_TRUE(shown.ends_with("\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l")) << shown;
    }
}

TEST_F(PseudoTerminalTest, BreakAndFlowKeysAndCarriageReturnArriveAsBytes) {
    PosixTerminal terminal(slave_->get(), slave_->get());
    drain(master_->get());
    // In cooked mode these would raise signals (Ctrl-C, Ctrl-Z, Ctrl-\), stop and resume output
    // (Ctrl-S, Ctrl-Q), turn into a newline (CR) or mean end of input (Ctrl-D).
    send(master_->get(), std::string("\x03\x1a\x1c\x13\x11\r\x04", 7));
    pollfd ready{slave_->get(), POLLIN, 0};
    // Bytes may take a moment to cross the pair, and readAvailable() returns empty-handed instead
    // of waiting for them.
    ASSERT_EQ(poll(&ready, 1, 5000), 1);
    std::string bytes;
    terminal.readAvailable(bytes);
    EXPECT_EQ(bytes, std::string("\x03\x1a\x1c\x13\x11\r\x04", 7));
    EXPECT_FALSE(terminal.inputEnded());
    EXPECT_EQ(drain(master_->get()), "");  // nothing echoed
}

TEST_F(PseudoTerminalTest, AHangUpEndsTheInput) {
    PosixTerminal terminal(slave_->get(), slave_->get());
    // Closing the master is the hang-up; the slave descriptor itself stays open and valid.
    master_->reset();
    std::string bytes;
    terminal.readAvailable(bytes);
    EXPECT_TRUE(terminal.inputEnded());
    // A negative number is what poll() skips, so a waiter has nothing left to watch here.
    EXPECT_LT(terminal.inputDescriptor(), 0);
    // The display has gone as well: writes fail, they do not block or crash.
    EXPECT_EQ(terminal.writeSome("frame"), 0U);
    EXPECT_TRUE(terminal.outputLost());
    EXPECT_EQ(terminal.writeSome("frame"), 0U);
    EXPECT_LT(terminal.outputDescriptor(), 0);
}

TEST_F(PseudoTerminalTest, ReportsTheWindowSize) {
    winsize window{};
    window.ws_row = 30;
    window.ws_col = 100;
    // The kernel keeps one window size for the pair, so setting it on the master shows on the
    // slave. Rows come first in TerminalSize.
    ASSERT_EQ(ioctl(master_->get(), TIOCSWINSZ, &window), 0);
    PosixTerminal terminal(slave_->get(), slave_->get());
    EXPECT_EQ(terminal.size(), (TerminalSize{30, 100}));
}

TEST_F(PseudoTerminalTest, TheConsoleWaitsForKeysThroughTheRealWaiter) {
    PosixWaiter waiter;
    PosixTerminal terminal(slave_->get(), slave_->get());
    Console console(terminal, waiter);
    const ConsoleWiring wiring(waiter, console);
    console.open();
    console.write("Ready");
    // Two keys in one write: the console has to hand out "x" and keep the rest for the next call,
    // where the cursor-up sequence becomes the two bytes NUL and H.
    send(master_->get(), "x\x1b[A");
    EXPECT_EQ(console.waitKey(), "x");
    EXPECT_EQ(console.waitKey(), std::string("\0H", 2));
    // A lone escape could be the start of a longer sequence. No further byte follows, so waitKey()
    // has to settle for the escape itself.
    send(master_->get(), "\x1b");
    EXPECT_EQ(console.waitKey(), "\x1b");
    const std::string drawn = drain(master_->get());
    EXPECT_NE(drawn.find("Ready"), std::string::npos);
}

// Writes to `descriptor` until the pipe behind it takes no more.
void fillUntilFull(int descriptor) {
    const int flags = fcntl(descriptor, F_GETFL);
    // The flag sits on the open file description, which forked processes and duplicates share, so
    // the old flags are put back at the end.
    fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'f');
    while (::write(descriptor, block.data(), block.size()) > 0) {
    }
    fcntl(descriptor, F_SETFL, flags);
}

// Everything the far end sends until it closes.
std::string readToEnd(int descriptor) {
    std::string bytes;
    char buffer[4096];
    ssize_t count = 0;
    // Zero arrives only once every write end is closed, so a caller has to close its own copy
    // first or this blocks for good.
    while ((count = ::read(descriptor, buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(count));
    }
    return bytes;
}

// Hands out the two ends separately so that a test can close one and leave the other open.
class Pipe {
public:
    Pipe() {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        read_ = std::make_unique<Descriptor>(ends[0]);
        write_ = std::make_unique<Descriptor>(ends[1]);
    }
    Descriptor& readEnd() { return *read_; }
    Descriptor& writeEnd() { return *write_; }

private:
    std::unique_ptr<Descriptor> read_;
    std::unique_ptr<Descriptor> write_;
};

TEST(PosixTerminalPipeTest, PipesAreReadAndWrittenWithoutATerminal) {
    Pipe keys;
    Pipe display;
    PosixTerminal terminal(keys.readEnd().get(), display.writeEnd().get());
    EXPECT_FALSE(terminal.inputIsTerminal());
    EXPECT_FALSE(terminal.outputIsTerminal());
    // A pipe has no window size to ask for, so 24 rows by 80 columns stand in.
    EXPECT_EQ(terminal.size(), (TerminalSize{24, 80}));
    EXPECT_EQ(drain(display.readEnd().get()), "\x1b[?1049h\x1b[?25l\x1b[?7l");

    std::string bytes;
    terminal.readAvailable(bytes);
    EXPECT_EQ(bytes, "");
    // Empty is not ended: the write end is still open and may send more.
    EXPECT_FALSE(terminal.inputEnded());
    send(keys.writeEnd().get(), "1\n");
    keys.writeEnd().reset();
    // One call both collects the last bytes and notices the end behind them.
    terminal.readAvailable(bytes);
    EXPECT_EQ(bytes, "1\n");
    EXPECT_TRUE(terminal.inputEnded());
    EXPECT_LT(terminal.inputDescriptor(), 0);

    EXPECT_EQ(terminal.writeSome("frame"), 5U);
    EXPECT_EQ(drain(display.readEnd().get()), "frame");
}

// The terminal never blocks on a full display; the console waits for it through the waiter.
TEST(PosixTerminalPipeTest, ADisplayThatStopsReadingDropsFramesInsteadOfHanging) {
    PosixWaiter waiter;
    Pipe display;
    Descriptor input(::open("/dev/null", O_RDONLY));
    PosixTerminal terminal(input.get(), display.writeEnd().get());
    Console console(terminal, waiter);
    const ConsoleWiring wiring(waiter, console);
    console.open();
    fillUntilFull(display.writeEnd().get());
    EXPECT_EQ(terminal.writeSome("frame"), 0U);
    // A full pipe takes no bytes for now, which is kept apart from a display that has gone.
    EXPECT_FALSE(terminal.outputLost());

    const auto polls = waiter.polls();
    console.write("first");
    console.refresh();  // waited a little, then gave up
    EXPECT_GT(waiter.polls(), polls);
    const auto pollsAfterTheStall = waiter.polls();
    console.write("second");
    console.refresh();  // stalled: does not wait again
    EXPECT_EQ(waiter.polls(), pollsAfterTheStall);
    drain(display.readEnd().get());
    console.write("third");
    console.refresh();
    const std::string shown = drain(display.readEnd().get());
    // The first two frames were dropped, so sending just the change would show "third" alone.
    // Finding all three texts in one run proves a full redraw.
    EXPECT_NE(shown.find("firstsecondthird"), std::string::npos);  // the whole screen again
}

// Whether `process` waits in poll(), from the number of the system call it is blocked in;
// nullopt when the system does not let this process look.
std::optional<bool> waitsInPoll(pid_t process) {
    const std::string path = "/proc/" + std::to_string(process) + "/syscall";
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return errno == EACCES || errno == EPERM ? std::nullopt : std::optional<bool>(false);
    }
    // Zeroed and read one byte short, so strtol always finds a terminating NUL.
    char text[32] = {};
    if (::read(file.get(), text, sizeof text - 1) <= 0) {
        return false;
    }
    // The line starts with the call number in decimal. For a process that is running it holds a
    // word instead, which strtol turns into 0, matching neither poll number.
    const long number = std::strtol(text, nullptr, 10);
    return number == SYS_poll || number == SYS_ppoll;
}

// A display that is only behind at the end (it reads again once the program waits for it)
// still gets the terminal back.
TEST(PosixTerminalPipeTest, ADisplayThatIsBehindAtTheEndStillGetsTheTerminalBack) {
    Pipe display;
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        // The child must not keep a reader of its own, or the pipe would look alive even with the
        // parent gone.
        display.readEnd().reset();
        {
            Descriptor input(::open("/dev/null", O_RDONLY));
            PosixTerminal terminal(input.get(), display.writeEnd().get());
            fillUntilFull(display.writeEnd().get());
            terminal.restore();
        }
        // The inner block has already run the destructors, which _exit() skips along with the
        // copied test framework's cleanup.
        _exit(0);
    }
    // Without this the parent would itself hold a write end and readToEnd() would never see the
    // end.
    display.writeEnd().reset();
    // The display catches up once the program waits for it, or when it has ended without.
    int status = 0;
    bool ended = false;
    // At least 1 ms a try gives the child about ten seconds to block in poll() or to end.
    for (int tries = 0; tries < 10'000 && !ended; ++tries) {
        const auto waiting = waitsInPoll(program);
        if (!waiting) {
            kill(program, SIGKILL);
            waitpid(program, &status, 0);
            GTEST_SKIP() << "this system does not show a process's system call";
        }
        if (*waiting) {
            break;
        }
        ended = waitpid(program, &status, WNOHANG) == program;
        usleep(1000);
    }
    const std::string shown = readToEnd(display.readEnd().get());
    // A child already collected by the WNOHANG call cannot be waited for again.
    if (!ended) {
        ASSERT_EQ(waitpid(program, &status, 0), program);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(shown.ends_with("\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l"))
        << "the give-back sequence was dropped";
}

TEST(PosixTerminalPipeTest, AVanishedDisplayFailsWritesWithoutKillingTheProgram) {
    PosixWaiter waiter;  // ignores SIGPIPE, as in the program
    Pipe display;
    Descriptor input(::open("/dev/null", O_RDONLY));
    PosixTerminal terminal(input.get(), display.writeEnd().get());
    // With no reader left a write fails with EPIPE and raises SIGPIPE, whose default action would
    // end the test program.
    display.readEnd().reset();
    EXPECT_EQ(terminal.writeSome("frame"), 0U);
    EXPECT_TRUE(terminal.outputLost());
    EXPECT_EQ(terminal.writeSome("frame"), 0U);
    terminal.restore();
}

TEST(PosixTerminalPipeTest, AFileAsInputEndsAfterItsBytes) {
    // mkstemp() writes the chosen name over the X's, so this has to be a writable array.
    char path[] = "/tmp/console_keysXXXXXX";
    Descriptor file(mkstemp(path));
    ASSERT_GE(file.get(), 0);
    send(file.get(), "2\r");
    // Terminal and test share one file offset, which stands behind the written bytes; without the
    // rewind the terminal would find the end at once.
    ASSERT_EQ(lseek(file.get(), 0, SEEK_SET), 0);
    Descriptor output(::open("/dev/null", O_WRONLY));
    PosixTerminal terminal(file.get(), output.get());
    std::string bytes;
    terminal.readAvailable(bytes);
    EXPECT_EQ(bytes, "2\r");
    EXPECT_TRUE(terminal.inputEnded());
    ::unlink(path);
}

}  // namespace
}  // namespace dmm
