/*
 * Runs the reading log on the real POSIX file system, in a temporary directory that plays drive A,
 * and checks the bytes, the failures and the descriptors left behind. Symlinks, pipes and device
 * files put in place of DMM.PRN bring about conditions a plain file does not give. Most tests use
 * a scripted waiter, so a run of thousands of readings takes no real waiting. The sizes build on
 * one layout: 57 bytes of opening line, 42 for each record, and 82 for the stop mark, the reason
 * and the closing line, written in blocks of 512.
 */
#include "log/posix_file_system.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "fault/failure.h"
#include "log/reading_log.h"
#include "support/counting_file_system.h"
#include "support/failure_of.h"
#include "support/scripted_waiter.h"
#include "wait/posix_waiter.h"

namespace dmm {
namespace {

using testing::failureOf;

namespace fs = std::filesystem;
using testing::CountingFileSystem;

constexpr const char* date = "12-31-1999";
constexpr const char* startTime = "23:58:00";
constexpr const char* endTime = "23:59:59";
constexpr const char* userAborted = "USER ABORTED OPERATION";
// The fixture puts this into the device error word before each test. Finding it unchanged after a
// failure shows that the failure was not recorded as a device error.
constexpr std::uint16_t untouchedWord = 0x0107;
// A reply is 14 bytes long, the CR included.
const std::string xReply = std::string(13, 'X') + "\r";

// Reading the directory opens a descriptor of its own, which is counted too. Only the difference
// between two counts means anything.
std::size_t openDescriptorCount() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// A temporary directory standing for drive A, removed with everything in it.
class PosixLogTest : public ::testing::Test {
protected:
    PosixLogTest() {
        // mkdtemp replaces the six X in place, so it needs a string it may write to.
        std::string pattern = (fs::temp_directory_path() / "dmm-drive-a-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            // ASSERT macros cannot be used in a constructor, so a failure here has to be thrown.
            throw std::runtime_error("mkdtemp failed");
        }
        drive_ = pattern;
        logFile_ = drive_ / "DMM.PRN";
        recordDeviceError(untouchedWord);
    }
    // The logs are local to the tests and therefore gone before the directory is removed. The
    // error_code overloads keep a failed cleanup from throwing out of the destructor, and the
    // device error word, which outlives the fixture, goes back to 0.
    ~PosixLogTest() override {
        std::error_code ignored;
        fs::permissions(drive_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(drive_, ignored);
        recordDeviceError(0);
    }
    PosixLogTest(const PosixLogTest&) = delete;
    PosixLogTest& operator=(const PosixLogTest&) = delete;

    // A run at the line rate: a reading every 133 ms on the log's clock.
    void run(ReadingLog& log, int readings) {
        log.open();
        log.writeOpeningLine(date, startTime);
        for (int count = 1; count <= readings; ++count) {
            waiter_.advanceClock(std::chrono::milliseconds(133));
            log.appendRecord(static_cast<float>(count), xReply);
        }
        // These three pieces add 82 bytes, so a run of n readings takes 139 + 42 * n bytes; three
        // readings give 265.
        log.writeStopMark();
        log.writeReason(userAborted);
        log.writeClosingLine(date, endTime);
        log.close();
    }

    std::string fileBytes() const {
        std::ifstream in(logFile_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    void writeFile(const std::string& bytes) const {
        std::ofstream(logFile_, std::ios::binary) << bytes;
    }

    PosixFileSystem posix_;
    testing::ScriptedWaiter waiter_;  // the real files here always take every byte
    fs::path drive_;
    fs::path logFile_;
};

TEST_F(PosixLogTest, EightThousandReadingsTakeOneWriteAndOneSyncPerBlockPlusTheFinalOne) {
    CountingFileSystem counting(posix_);
    ReadingLog log(counting, waiter_, drive_.string());
    run(log, 8000);

    const std::size_t total = 139 + 42 * 8000;
    // The total is 336139 bytes: 656 full blocks and a rest of 267 bytes that goes out at the
    // closing, so 657 writes, each with its sync.
    EXPECT_EQ(counting.count(FileOperation::write), static_cast<int>(total / 512 + 1));
    EXPECT_EQ(counting.count(FileOperation::sync), static_cast<int>(total / 512 + 1));
    // The file is cut once for the whole run, not once per block.
    EXPECT_EQ(counting.count(FileOperation::cut), 1);
    EXPECT_EQ(counting.bytesWritten(), total);
    const std::string bytes = fileBytes();
    ASSERT_EQ(bytes.size(), total);
    // The last record starts after the opening line and 7999 records: 14 characters for the count,
    // 14 for the reply and 14 blanks.
    EXPECT_EQ(bytes.substr(57 + 42 * 7999, 42),
              " 8000 " + std::string(8, ' ') + xReply + std::string(14, ' '));
    EXPECT_EQ(bytes.substr(total - 2), "\r\n");
}

// Opening must not touch the old log. Its content goes only when the first bytes of the new run
// are written.
TEST_F(PosixLogTest, AnExistingLogStaysAsItWasUntilTheNewRunWritesAndThenHoldsOnlyTheNewRun) {
    const std::string oldLog(3000, 'Z');
    writeFile(oldLog);
    ReadingLog log(posix_, waiter_, drive_.string());
    log.open();
    log.writeOpeningLine(date, startTime);
    // Eight records make 57 + 336 = 393 bytes, less than a block, so nothing has reached the file
    // yet. The eleventh record would be the first to fill one.
    for (int count = 1; count <= 8; ++count) {
        log.appendRecord(static_cast<float>(count), xReply);
    }
    EXPECT_EQ(fileBytes(), oldLog);
    log.close();
    // The old 3000 bytes are longer than the new run, so without the cut a tail of Z would remain.
    EXPECT_EQ(fileBytes().size(), 57U + 42 * 8);
    EXPECT_EQ(fileBytes().find('Z'), std::string::npos);
}

TEST_F(PosixLogTest, AMissingLogIsCreated) {
    ReadingLog log(posix_, waiter_, drive_.string());
    log.open();
    EXPECT_TRUE(fs::is_regular_file(logFile_));
    EXPECT_EQ(fs::file_size(logFile_), 0U);
    log.close();
    run(log, 3);
    EXPECT_EQ(fileBytes().size(), 265U);
}

// A lease taken by another program on DMM.PRN refuses our opening as a sharing conflict;
// the lease break it asks for comes to the holder as SIGIO.
TEST_F(PosixLogTest, ALeaseHeldByAnotherProgramIsPermissionDenied) {
    writeFile("old");
    // SIGIO would end the process by default, so it is ignored before the lease is taken.
    const auto previous = ::signal(SIGIO, SIG_IGN);
    const int holder = ::open(logFile_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_NE(holder, -1);
    if (::fcntl(holder, F_SETLEASE, F_RDLCK) != 0) {
        // Kept at once, since the calls that follow may change errno.
        const int error = errno;
        ::close(holder);
        static_cast<void>(::signal(SIGIO, previous));
        GTEST_SKIP() << "no lease on this file system: errno " << error;
    }
    ReadingLog log(posix_, waiter_, drive_.string());
    const auto failure = failureOf([&] { log.open(); });
    ::close(holder);
    // Put back before the first ASSERT, which would leave the test at once.
    static_cast<void>(::signal(SIGIO, previous));
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), FailureKind::permissionDenied) << failure->what();
    EXPECT_EQ(deviceErrorWord(), untouchedWord);
    EXPECT_FALSE(log.isOpen());
    EXPECT_EQ(fileBytes(), "old");
}

TEST_F(PosixLogTest, ASecondLoggerOnTheSameDriveMeetsPermissionDenied) {
    ReadingLog first(posix_, waiter_, drive_.string());
    first.open();
    first.writeOpeningLine(date, startTime);
    // Counted with the first log already open, so a difference later can only come from the
    // refused second one.
    const std::size_t descriptors = openDescriptorCount();

    PosixFileSystem otherProgram;
    ReadingLog second(otherProgram, waiter_, drive_.string());
    const auto failure = failureOf([&] { second.open(); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), FailureKind::permissionDenied);
    EXPECT_FALSE(failure->isCriticalDeviceError());
    EXPECT_EQ(deviceErrorWord(), untouchedWord);
    EXPECT_FALSE(second.isOpen());
    EXPECT_EQ(openDescriptorCount(), descriptors) << "the refused file was not released";

    first.close();
    EXPECT_EQ(fileBytes().size(), 57U);
    // The refusal leaves the second log usable: once the first has let go of the lock, the same
    // object opens.
    second.open();
    EXPECT_TRUE(second.isOpen());
}

TEST_F(PosixLogTest, OpeningFailuresOnRealFiles) {
    struct Case {
        const char* name;
        // The lambdas in the table capture nothing, so they convert to plain function pointers;
        // each gets the drive as its argument.
        void (*prepare)(const fs::path& drive);
        const char* driveSuffix;
        FailureKind kind;
    };
    const Case cases[] = {
        {"missing drive directory", [](const fs::path&) {}, "/absent",
         FailureKind::deviceUnavailable},
        {"drive is a plain file", [](const fs::path& d) { std::ofstream(d / "plain") << "x"; },
         "/plain", FailureKind::deviceUnavailable},
        {"log links into a missing directory",
         [](const fs::path& d) { fs::create_symlink(d / "gone" / "DMM.PRN", d / "DMM.PRN"); }, "",
         FailureKind::pathNotFound},
        {"log is a directory", [](const fs::path& d) { fs::create_directory(d / "DMM.PRN"); }, "",
         FailureKind::pathFileAccessError},
        {"log is a symlink loop",
         [](const fs::path& d) { fs::create_symlink(d / "DMM.PRN", d / "DMM.PRN"); }, "",
         FailureKind::pathNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case put in the log's place. For a symlink that is the link
        // itself, not its target.
        fs::remove_all(logFile_);
        c.prepare(drive_);
        const std::size_t descriptors = openDescriptorCount();
        ReadingLog log(posix_, waiter_, drive_.string() + c.driveSuffix);
        const auto failure = failureOf([&] { log.open(); });
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind(), c.kind) << failure->what();
        EXPECT_EQ(deviceErrorWord(), untouchedWord);
        EXPECT_FALSE(log.isOpen());
        EXPECT_EQ(openDescriptorCount(), descriptors);
    }
}

// Root may write any file, so as root the opening is tried by an unprivileged child.
TEST_F(PosixLogTest, AReadOnlyLogIsRefused) {
    writeFile("old");
    fs::permissions(logFile_,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Used by this process or by the child, so it gives back a bool instead of using test macros,
    // whose results would not get out of the child.
    const auto openIsRefused = [&] {
        ReadingLog log(posix_, waiter_, drive_.string());
        const auto failure = failureOf([&] { log.open(); });
        return failure.has_value() && failure->kind() == FailureKind::pathFileAccessError &&
               !log.isOpen();
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(openIsRefused());
    } else {
        // mkdtemp makes a directory only its owner can enter. Without this the child would be
        // stopped at the drive and never get to the read-only file.
        fs::permissions(drive_, fs::perms::all);
        constexpr uid_t nobody = 65534;
        const pid_t child = ::fork();
        ASSERT_NE(child, -1);
        // The child leaves by _exit in every case, so the fixture's destructor does not run there
        // and remove the directory the parent still needs.
        if (child == 0) {
            // The group has to change first, because after setuid the process may no longer do it.
            // Exit status 2 tells a failed change of user from a wrong result, which is 1.
            if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
                ::_exit(2);
            }
            ::_exit(openIsRefused() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    EXPECT_EQ(fileBytes(), "old");
}

TEST_F(PosixLogTest, ALogOnAFullDeviceRaisesDiskFullAndIsClosed) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    fs::create_symlink("/dev/full", logFile_);
    // Without readings the whole run is 139 bytes and the first write comes at the closing. With
    // 20 it is the eleventh record, at 57 + 462 = 519 bytes, that fills a block and fails.
    for (const int readings : {0, 20}) {  // the failure at the closing, or at the first block
        SCOPED_TRACE(readings);
        const std::size_t descriptors = openDescriptorCount();
        ReadingLog log(posix_, waiter_, drive_.string());
        const auto failure = failureOf([&] { run(log, readings); });
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->kind(), FailureKind::diskFull);
        EXPECT_EQ(failure->location(),
                  readings == 0 ? "ReadingLog::close" : "ReadingLog::appendRecord");
        EXPECT_EQ(deviceErrorWord(), untouchedWord);
        // In the second case the failure leaves run() before its close(), so appendRecord itself
        // must have closed the log.
        EXPECT_FALSE(log.isOpen());
        EXPECT_EQ(openDescriptorCount(), descriptors);
    }
}

// Thirty readings make 1399 bytes, so two blocks go out during the run and the rest at the
// closing, and none of it may raise a failure.
TEST_F(PosixLogTest, ADeviceThatCannotBeCutOrSyncedTakesAWholeRun) {
    fs::create_symlink("/dev/null", logFile_);
    ReadingLog log(posix_, waiter_, drive_.string());
    EXPECT_FALSE(failureOf([&] { run(log, 30); }).has_value());
    // The link still leads to the device, so the log was not replaced by a regular file.
    EXPECT_TRUE(fs::is_character_file(logFile_));
}

TEST_F(PosixLogTest, APipeWithAReaderGetsTheRunAndOneWithoutFailsAtOnce) {
    ASSERT_EQ(::mkfifo(logFile_.c_str(), 0600), 0);
    ReadingLog log(posix_, waiter_, drive_.string());
    // Opening a pipe for writing would normally block until a reader comes. Here it has to fail at
    // once, as a drive that is not ready, with code 2 in the device error word.
    const auto failure = failureOf([&] { log.open(); });
    ASSERT_TRUE(failure.has_value()) << "opened a pipe nobody reads";
    EXPECT_EQ(failure->kind(), FailureKind::diskNotReady);
    EXPECT_EQ(deviceErrorWord(), 2);

    // O_NONBLOCK lets the reading end open although nobody writes yet.
    const int reader = ::open(logFile_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_NE(reader, -1);
    EXPECT_FALSE(failureOf([&] { run(log, 3); }).has_value());
    std::string received(1000, '\0');
    const ssize_t count = ::read(reader, received.data(), received.size());
    ::close(reader);
    // The pipe keeps the bytes after the log is closed, so one read gets the whole run: 139 + 3 *
    // 42.
    ASSERT_EQ(count, 265);
    EXPECT_EQ(received.substr(263, 2), "\r\n");
}

// A FIFO whose reader reads nothing: the write stops with EAGAIN instead of blocking, and the
// descriptor to wait on becomes writable once the reader has made room.
TEST_F(PosixLogTest, AWriteToAPipeWithoutRoomStopsAndItsDescriptorShowsTheRoomAgain) {
    ASSERT_EQ(::mkfifo(logFile_.c_str(), 0600), 0);
    const int reader = ::open(logFile_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_NE(reader, -1);
    // A pipe of one page is full after 4096 bytes, which makes the point where the write stops
    // predictable.
    ASSERT_NE(::fcntl(reader, F_SETPIPE_SZ, 4096), -1);
    const OpenResult opened = posix_.openExisting(logFile_.string());
    ASSERT_EQ(opened.error, 0);
    EXPECT_FALSE(opened.regularFile);

    // Twice what the pipe holds, so the result carries both a count and an error: half was taken
    // before EAGAIN.
    const WriteResult written = posix_.write(opened.handle, std::string(8192, 'x'));
    EXPECT_EQ(written.written, 4096U);
    EXPECT_EQ(written.error, EAGAIN);
    pollfd room{posix_.waitDescriptor(opened.handle), POLLOUT, 0};
    EXPECT_EQ(::poll(&room, 1, 0), 0) << "a full pipe shows room";

    std::string received(8192, '\0');
    // Emptying the pipe is what makes the same descriptor writable again.
    EXPECT_EQ(::read(reader, received.data(), received.size()), 4096);
    EXPECT_EQ(::poll(&room, 1, 0), 1);
    EXPECT_NE(room.revents & POLLOUT, 0);
    EXPECT_EQ(posix_.write(opened.handle, "abc").written, 3U);
    EXPECT_EQ(posix_.close(opened.handle), 0);
    ::close(reader);
}

// On the real waiter, a signal that ends the program ends a write waiting for a pipe whose
// reader never reads, long before the device timeout.
TEST_F(PosixLogTest, ASignalEndsAWriteWaitingForAStalledPipe) {
    ASSERT_EQ(::mkfifo(logFile_.c_str(), 0600), 0);
    const int reader = ::open(logFile_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_NE(reader, -1);
    ASSERT_NE(::fcntl(reader, F_SETPIPE_SZ, 4096), -1);
    PosixWaiter waiter;
    ReadingLog log(posix_, waiter, drive_.string());
    log.open();
    log.writeOpeningLine(date, startTime);
    const auto start = std::chrono::steady_clock::now();
    int exitStatus = 0;
    try {
        for (int count = 1; count <= 200; ++count) {
            // The eighth block went out with record 97, at 57 + 97 * 42 = 4131 bytes, so the pipe
            // is already full when the signal is raised.
            if (count == 100) {  // the ninth block, at the 109th record, finds the pipe full
                static_cast<void>(::raise(SIGTERM));
            }
            log.appendRecord(static_cast<float>(count), xReply);
        }
    } catch (const ProgramEnd& end) {
        exitStatus = end.exitStatus();
    }
    // If no ProgramEnd came, the status would still be 0. 128 plus the signal's number is the
    // usual exit status for an end by a signal.
    EXPECT_EQ(exitStatus, 128 + SIGTERM);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The log still holds bytes the pipe has no room for. With RoomWait::none the closing does not
    // wait for room: it reports a timeout, yet the log ends up closed.
    const auto failure = failureOf([&] { log.close(RoomWait::none); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind(), FailureKind::deviceTimeout);
    EXPECT_FALSE(log.isOpen());
    ::close(reader);
}

TEST_F(PosixLogTest, TheOpenLogIsNotPassedOnToOtherPrograms) {
    ReadingLog log(posix_, waiter_, drive_.string());
    log.open();
    int found = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const fs::path target = fs::read_symlink(entry.path(), error);
        // The links in /proc show resolved paths, so the log's path is resolved as well. An entry
        // that is gone by now, such as that of a finished directory read, gives an error and is
        // passed over.
        if (error || target != fs::canonical(logFile_)) {
            continue;
        }
        const int fd = std::stoi(entry.path().filename().string());
        // Close-on-exec belongs to the descriptor and is read with F_GETFD, while O_NONBLOCK
        // belongs to the open file and is read with F_GETFL.
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        ++found;
    }
    // Without this count the test would pass even if no descriptor had matched.
    EXPECT_EQ(found, 1);
}

// At this level errors come back as errno values, 0 meaning success; turning them into failures is
// left to the layers above.
TEST_F(PosixLogTest, TheFileSystemReportsErrnoAndRaisesNothing) {
    writeFile("keep");
    EXPECT_EQ(posix_.probeDirectory(drive_.string()), 0);
    EXPECT_EQ(posix_.probeDirectory(logFile_.string()), ENOTDIR);
    EXPECT_EQ(posix_.probeDirectory((drive_ / "absent").string()), ENOENT);
    EXPECT_EQ(posix_.openExisting((drive_ / "absent").string()).error, ENOENT);
    EXPECT_EQ(posix_.createEmpty(logFile_.string()), 0);
    EXPECT_EQ(fileBytes(), "keep") << "creating over an existing file changed it";
    EXPECT_EQ(posix_.createEmpty((drive_ / "absent" / "DMM.PRN").string()), ENOENT);

    const OpenResult opened = posix_.openExisting(logFile_.string());
    ASSERT_EQ(opened.error, 0);
    EXPECT_TRUE(opened.regularFile);
    EXPECT_EQ(posix_.lockExclusive(opened.handle), 0);
    // The lock belongs to the opening and not to the process, so a second handle in the same
    // program is refused too.
    const OpenResult again = posix_.openExisting(logFile_.string());
    ASSERT_EQ(again.error, 0);
    EXPECT_EQ(posix_.lockExclusive(again.handle), EWOULDBLOCK);
    EXPECT_EQ(posix_.close(again.handle), 0);
    EXPECT_EQ(posix_.cutToLength(opened.handle, 0), 0);
    EXPECT_EQ(fileBytes(), "");
    const WriteResult written = posix_.write(opened.handle, "abcdef");
    EXPECT_EQ(written.written, 6U);
    EXPECT_EQ(written.error, 0);
    EXPECT_EQ(posix_.syncData(opened.handle), 0);
    // Cuts the six bytes just written to three, which leaves "abc".
    EXPECT_EQ(posix_.cutToLength(opened.handle, 3), 0);
    EXPECT_EQ(posix_.close(opened.handle), 0);
    EXPECT_EQ(fileBytes(), "abc");

    if (fs::exists("/dev/full")) {
        const OpenResult full = posix_.openExisting("/dev/full");
        ASSERT_EQ(full.error, 0);
        EXPECT_FALSE(full.regularFile);
        // The device opens like any other file and refuses only the write, so the count is 0 and
        // the error ENOSPC.
        const WriteResult refused = posix_.write(full.handle, "abc");
        EXPECT_EQ(refused.written, 0U);
        EXPECT_EQ(refused.error, ENOSPC);
        EXPECT_EQ(posix_.close(full.handle), 0);
    }
}

}  // namespace
}  // namespace dmm
