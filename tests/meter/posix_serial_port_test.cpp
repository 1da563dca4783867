/*
 * Drives the real port, link and waiter over a pseudo-terminal, checking both the bytes that cross
 * it and the failures that come back. Each test gets a fresh terminal pair and mostly follows one
 * path: open the link on the slave, send a request, read it on the master, write a reply there,
 * read it through the link. Other tests turn to the edges: stale input, overflow, refused
 * openings, silence, hang-up and closing. The fixture keeps its own slave descriptor open, so the
 * terminal and its state outlast each closing of the link.
 */
#include "meter/posix_serial_port.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "fault/failure.h"
#include "meter/meter_link.h"
#include "pseudo_terminal.h"
#include "support/failure_of.h"
#include "wait/posix_waiter.h"

namespace dmm {
namespace {

using testing::failureKindOf;

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::PseudoTerminal;

// The name at the front picks the path: COM1 is the port's first constructor argument, COM2 its
// second.
constexpr std::string_view com1Text = "COM1: 1200, N,7,2, RS, CS, DS, CD";
constexpr std::string_view com2Text = "COM2: 1200, N, 7, 2, RS, CS, DS, CD";

// The link on the slave of a pseudo-terminal (as COM1; COM2 is a path that does not exist),
// with the real waiter. The test is the meter on the master side.
class PosixSerialPortTest : public ::testing::Test {
protected:
    PosixSerialPortTest()
        : missing_(std::filesystem::temp_directory_path() / "dmm-meter_-no-such-port_"),
          port_(meter_.slavePath(), missing_.string()) {}

    // Declaration order matters: port_ is built from missing_ and meter_, and link_ refers to
    // port_ and waiter_, so each must come after what it uses. Destruction runs in reverse, with
    // the link going first.
    std::filesystem::path missing_;
    PseudoTerminal meter_;
    PosixWaiter waiter_;
    PosixSerialPort port_;
    MeterLink link_{port_, waiter_, 300ms};
};

TEST_F(PosixSerialPortTest, SetsARawLineAtTheProgramsSettings) {
    link_.open(com1Text);
    EXPECT_TRUE(port_.isPseudoTerminal());
    termios line{};
    // On Linux, asking the master returns the slave's settings, so this reads what the link set
    // without a further opening of the slave.
    ASSERT_EQ(tcgetattr(meter_.master(), &line), 0);
    EXPECT_EQ(cfgetospeed(&line), B1200);
    EXPECT_EQ(cfgetispeed(&line), B1200);
    EXPECT_NE(line.c_cflag & CSTOPB, 0U);
    EXPECT_EQ(line.c_cflag & (PARENB | CRTSCTS), 0U);
    EXPECT_NE(line.c_cflag & CLOCAL, 0U);
    EXPECT_NE(line.c_cflag & CREAD, 0U);
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | IGNPAR), 0U);
    // With PARMRK set and IGNPAR clear, the driver marks a break or a bad character in the input
    // as 0xFF 0x00 instead of dropping it. To keep the two apart, a genuine 0xFF arrives doubled.
    EXPECT_NE(line.c_iflag & PARMRK, 0U);
    EXPECT_EQ(line.c_oflag & OPOST, 0U);
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0U);
}

TEST_F(PosixSerialPortTest, EachRequestIsExactlyDAndCarriageReturn) {
    link_.open(com1Text);
    for (int request = 0; request < 3; ++request) {
        link_.sendLine("D");
    }
    // Three requests of two bytes make 6. An extra byte shows up either in this string, since a
    // read may bring more than asked for, or in the rest below.
    EXPECT_EQ(meter_.meterReceives(6), "D\rD\rD\r");
    EXPECT_EQ(meter_.meterReceivesRest(100ms), "");
}

TEST_F(PosixSerialPortTest, RepliesComeBackByteForByte) {
    // The s suffix keeps embedded zero bytes, which would otherwise end the string early. The
    // replies aim at what a terminal may alter: fourteen 0xFF reach the port as 28 bytes and must
    // come back as 14, 0xFF 0x00 as data must not pass for an error mark, and 0x11 and 0x13 must
    // not act as flow control.
    const std::string replies[] = {
        "DC  +1.2345 V\r"s,
        "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"s,
        "\x80\x81\xfe\xff\x00\xff\x00\x00\xff\x7f\xa0\xc3\xe9\r"s,
        "\0\r\n\r\n\t\x1a\x04\x03\x1c\x7f\x15\x17\x12"s,
        "\x11\x13\x11\x13 no XONOFF"s,
    };
    link_.open(com1Text);
    for (const auto& reply : replies) {
        SCOPED_TRACE(::testing::PrintToString(reply));
        ASSERT_EQ(reply.size(), 14U);
        link_.sendLine("D");
        EXPECT_EQ(meter_.meterReceives(2), "D\r");
        meter_.meterSends(reply);
        EXPECT_EQ(link_.readExactly(14), reply);
    }
    EXPECT_EQ(link_.waitingCharacters(), 0U);
}

TEST_F(PosixSerialPortTest, InputBeforeTheOpeningIsDiscarded) {
    meter_.meterSends("stale characters");
    link_.open(com1Text);
    meter_.meterSends("DC  +1.2345 V\r");
    // Had the old input survived, this would return "stale characte", its first 14 characters.
    EXPECT_EQ(link_.readExactly(14), "DC  +1.2345 V\r");
}

TEST_F(PosixSerialPortTest, EveryWaitCollectsAndTheBufferOverflowsAt512) {
    link_.open(com1Text);
    meter_.meterSends(std::string(600, 'x'));
    // The waits collect until the driver holds nothing more: all 600 have reached the link.
    for (int wait = 0; wait < 100; ++wait) {
        waiter_.pause(50ms);
        int pending = -1;
        // A full buffer alone is not enough to stop: 512 can be stored while some of the other 88
        // still sit in the driver. Starting pending at -1 keeps an unset count from passing for an
        // empty queue.
        if (link_.waitingCharacters() == 512U && ioctl(meter_.slave(), FIONREAD, &pending) == 0 &&
            pending == 0) {
            break;
        }
    }
    EXPECT_EQ(link_.waitingCharacters(), 512U);
    // The overflow is raised by the next read even though 14 characters are waiting, and only
    // once: the read after it succeeds.
    EXPECT_EQ(failureKindOf([&] { link_.readExactly(14); }),
              FailureKind::communicationBufferOverflow);
    EXPECT_EQ(link_.readExactly(14), std::string(14, 'x'));
}

TEST_F(PosixSerialPortTest, UnavailablePortsFailWithDeviceUnavailableAndClaimNothing) {
    const auto file = std::filesystem::temp_directory_path() / "dmm-meter_-regular-file";
    std::ofstream(file) << "not a terminal";
    PosixSerialPort fileAsPort(file.string(), file.string());
    MeterLink fileLink(fileAsPort, waiter_);
    EXPECT_EQ(failureKindOf([&] { fileLink.open(com1Text); }), FailureKind::deviceUnavailable);
    EXPECT_FALSE(fileLink.isOpen());
    std::filesystem::remove(file);

    // COM2 stands for a path where nothing is.
    EXPECT_EQ(failureKindOf([&] { link_.open(com2Text); }), FailureKind::deviceUnavailable);
    EXPECT_FALSE(port_.isOpen());
    // The refused opening must leave the port reusable, so the same objects now open the path that
    // exists.
    link_.open(com1Text);
    EXPECT_TRUE(link_.isOpen());
}

TEST_F(PosixSerialPortTest, ABusyPortIsUnavailableUntilItsHolderLetsGo) {
    link_.open(com1Text);
    // Both names lead to the same slave here, so COM1 and COM2 each run into the holder.
    PosixSerialPort secondPort(meter_.slavePath(), meter_.slavePath());
    MeterLink second(secondPort, waiter_);
    EXPECT_EQ(failureKindOf([&] { second.open(com1Text); }), FailureKind::deviceUnavailable);
    EXPECT_EQ(failureKindOf([&] { second.open(com2Text); }), FailureKind::deviceUnavailable);
    // The refused opening took nothing from the holder.
    link_.sendLine("D");
    EXPECT_EQ(meter_.meterReceives(2), "D\r");
    link_.close();
    second.open(com1Text);
    EXPECT_TRUE(second.isOpen());
    second.close();
    link_.open(com1Text);
    EXPECT_TRUE(link_.isOpen());
}

// A program that holds the port in the driver's exclusive mode without the lock: refused,
// also to root, and its exclusive mode stays.
TEST_F(PosixSerialPortTest, APortHeldExclusivelyByAnotherProgramIsUnavailable) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root gets past the driver's exclusive mode to meet this check";
    }
    // The fixture's own slave descriptor plays the other program; the mode belongs to the
    // terminal, not to the descriptor that set it.
    ASSERT_EQ(ioctl(meter_.slave(), TIOCEXCL), 0);
    EXPECT_EQ(failureKindOf([&] { link_.open(com1Text); }), FailureKind::deviceUnavailable);
    EXPECT_FALSE(port_.isOpen());
    int exclusive = 0;
    ASSERT_EQ(ioctl(meter_.slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1) << "the refused opening ended the holder's exclusive mode";

    ASSERT_EQ(ioctl(meter_.slave(), TIOCNXCL), 0);
    link_.open(com1Text);
    EXPECT_TRUE(link_.isOpen());
}

TEST_F(PosixSerialPortTest, ASilentMeterFailsWithDeviceTimeout) {
    link_.open(com1Text);
    link_.sendLine("D");
    // Only 6 of the 14 characters come, so a partial reply has to time out just as no reply would.
    meter_.meterSends("DC  +1");
    EXPECT_EQ(failureKindOf([&] { link_.readExactly(14); }), FailureKind::deviceTimeout);
    EXPECT_TRUE(link_.isOpen());
}

TEST_F(PosixSerialPortTest, AClosedFarSideFailsTheReadAndIsNoLongerWatched) {
    link_.open(com1Text);
    link_.sendLine("D");
    // Closing the master hangs up the slave, which is how a vanished device looks to the port.
    meter_.closeMaster();
    EXPECT_EQ(failureKindOf([&] { link_.readExactly(14); }), FailureKind::deviceIoError);
    // A hung-up descriptor stays ready for poll, so a waiter still watching it would never block.
    EXPECT_LT(link_.waitDescriptor(), 0);
    // A wait after the hang-up waits instead of returning at once for ever (which the
    // sanitizer-free build would show as a spin); it ends on its deadline.
    waiter_.pause(20ms);
    EXPECT_EQ(failureKindOf([&] { link_.sendLine("D"); }), FailureKind::deviceIoError);
    link_.close();
    EXPECT_FALSE(link_.isOpen());
}

TEST_F(PosixSerialPortTest, CloseRightAfterSendingDeliversTheWholeRequest) {
    link_.open(com1Text);
    link_.sendLine("D");
    link_.close();
    link_.close();
    EXPECT_FALSE(link_.isOpen());
    EXPECT_EQ(meter_.meterReceives(2), "D\r");
    EXPECT_EQ(meter_.meterReceivesRest(100ms), "");
    // Closing let go of the exclusive claim: another program can open the port now.
    const int other = ::open(meter_.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // Because the fixture still holds the slave, the link's close is not the terminal's last one,
    // and an exclusive mode left set would persist and refuse this opening to an ordinary user.
    EXPECT_GE(other, 0);
    if (other >= 0) {
        ::close(other);
    }
    link_.open(com1Text);
    EXPECT_TRUE(link_.isOpen());
}

}  // namespace
}  // namespace dmm
