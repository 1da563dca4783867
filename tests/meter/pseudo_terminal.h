// A pseudo-terminal pair for tests of the serial layer: the test plays the meter on the master
// side; the slave's path is the serial device. Owns both descriptors.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

namespace dmm::testing {

class PseudoTerminal {
public:
    PseudoTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master_, 0);
        EXPECT_EQ(grantpt(master_), 0);
        EXPECT_EQ(unlockpt(master_), 0);
        char name[64] = {};
        EXPECT_EQ(ptsname_r(master_, name, sizeof name), 0);
        slavePath_ = name;
        // Held open like the simulator does, so that the link's closing never hangs up the
        // master.
        slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(slave_, 0);
        // Raw, so that nothing the meter sends before the link opens is echoed back.
        termios raw{};
        EXPECT_EQ(tcgetattr(slave_, &raw), 0);
        cfmakeraw(&raw);
        EXPECT_EQ(tcsetattr(slave_, TCSANOW, &raw), 0);
    }
    ~PseudoTerminal() {
        closeMaster();
        if (slave_ >= 0) {
            ::close(slave_);
        }
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& slavePath() const { return slavePath_; }
    int master() const { return master_; }
    int slave() const { return slave_; }

    void meterSends(std::string_view bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // What the logger sent: reads until `count` bytes have come or the line stays quiet for
    // `quiet`. Reading on past `count` shows bytes that should not have been sent.
    std::string meterReceives(std::size_t count,
                              std::chrono::milliseconds quiet = std::chrono::milliseconds(5000)) {
        std::string received;
        while (received.size() < count) {
            if (!readOnce(received, quiet)) {
                break;
            }
        }
        return received;
    }
    // Whatever else arrives within `quiet`.
    std::string meterReceivesRest(std::chrono::milliseconds quiet) {
        std::string received;
        while (readOnce(received, quiet)) {
        }
        return received;
    }

    void closeMaster() {
        if (master_ >= 0) {
            ::close(master_);
            master_ = -1;
        }
    }

private:
    bool readOnce(std::string& received, std::chrono::milliseconds quiet) {
        pollfd descriptor{master_, POLLIN, 0};
        if (poll(&descriptor, 1, static_cast<int>(quiet.count())) <= 0) {
            return false;
        }
        char bytes[256];
        const auto count = ::read(master_, bytes, sizeof bytes);
        if (count <= 0) {
            return false;
        }
        received.append(bytes, static_cast<std::size_t>(count));
        return true;
    }

    int master_ = -1;
    int slave_ = -1;
    std::string slavePath_;
};

}  // namespace dmm::testing
