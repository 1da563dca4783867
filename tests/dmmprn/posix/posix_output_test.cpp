// The viewer's outputs on a real pipe: a reader that takes nothing is given up after the
// limit, a reader that went away ends the viewer quietly, and the descriptor's flags are given
// back as they were.
#include "dmmprn/posix/posix_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>

#include "dmmprn/follow/log_follower.h"
#include "wait/posix_waiter.h"

namespace dmm::prn {
namespace {

class Pipe {
public:
    Pipe() { EXPECT_EQ(::pipe2(ends_.data(), O_CLOEXEC), 0); }
    ~Pipe() {
        closeReadEnd();
        ::close(ends_[1]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int readEnd() const { return ends_[0]; }
    int writeEnd() const { return ends_[1]; }
    void closeReadEnd() {
        if (ends_[0] >= 0) {
            ::close(ends_[0]);
            ends_[0] = -1;
        }
    }
    // Fills the pipe until it takes no more.
    void fill() const {
        const int flags = ::fcntl(ends_[1], F_GETFL);
        ::fcntl(ends_[1], F_SETFL, flags | O_NONBLOCK);
        const std::string block(4096, 'x');
        while (::write(ends_[1], block.data(), block.size()) > 0) {
        }
        ::fcntl(ends_[1], F_SETFL, flags);
    }

private:
    std::array<int, 2> ends_{-1, -1};
};

TEST(PosixOutput, GivesUpAReaderThatTakesNothingForTheLimit) {
    Pipe pipe;
    pipe.fill();
    PosixWaiter waiter;
    PosixOutput output(pipe.writeEnd(), "the pipe", waiter, std::chrono::milliseconds(50));
    try {
        output.write("one more row\r\n");
        FAIL() << "a full pipe took the row";
    } catch (const FollowTrouble& trouble) {
        EXPECT_EQ(trouble.message.rfind("the pipe: its reader took nothing for", 0), 0U)
            << trouble.message;
    }
}

TEST(PosixOutput, EndsQuietlyWhenTheReaderWentAway) {
    Pipe pipe;
    pipe.closeReadEnd();
    PosixWaiter waiter;  // it ignores SIGPIPE, so the write fails with EPIPE
    PosixOutput output(pipe.writeEnd(), "the pipe", waiter);
    EXPECT_THROW(output.write("a row\r\n"), ReaderGone);
}

TEST(PosixOutput, WritesAllAndGivesTheFlagsBack) {
    Pipe pipe;
    const int before = ::fcntl(pipe.writeEnd(), F_GETFL);
    ASSERT_EQ(before & O_NONBLOCK, 0);
    PosixWaiter waiter;
    {
        PosixOutput output(pipe.writeEnd(), "the pipe", waiter);
        EXPECT_NE(::fcntl(pipe.writeEnd(), F_GETFL) & O_NONBLOCK, 0);
        output.write("a row\r\n");
        output.writeWhatFits("and more");
    }
    EXPECT_EQ(::fcntl(pipe.writeEnd(), F_GETFL), before);
    std::array<char, 64> taken{};
    const ssize_t got = ::read(pipe.readEnd(), taken.data(), taken.size());
    EXPECT_EQ(std::string(taken.data(), static_cast<std::size_t>(std::max<ssize_t>(got, 0))),
              "a row\r\nand more");
}

}  // namespace
}  // namespace dmm::prn
