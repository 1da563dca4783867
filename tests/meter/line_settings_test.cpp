/*
 * Checks how a settings text such as "COM1: 1200, N,7,2, RS" becomes a LineSettings value, and
 * which texts are refused. Expected values start from one base line, which each case changes only
 * where its text differs, and whole structures are compared, so a field changed by mistake fails
 * too. Refused texts must all raise the same failure kind and location.
 */
#include "meter/line_settings.h"

#include <gtest/gtest.h>

#include <string>

#include "fault/failure.h"

namespace dmm {
namespace {

// Fields not set here, such as the CTS and DSR timeouts, keep the defaults of LineSettings, so a
// parsed text without those options must leave them at the defaults as well.
LineSettings programLine(int port) {
    LineSettings settings;
    settings.port = port;
    settings.bitRate = 1200;
    settings.parity = Parity::none;
    settings.dataBits = 7;
    settings.stopBits = StopBits::two;
    settings.rtsHeldOff = true;
    return settings;
}

TEST(LineSettingsTest, BothProgramTextsGiveTheSameLineApartFromThePort) {
    const auto first = parseLineSettings("COM1: 1200, N,7,2, RS, CS, DS, CD");
    const auto second = parseLineSettings("COM2: 1200, N, 7, 2, RS, CS, DS, CD");
    EXPECT_EQ(first, programLine(1));
    EXPECT_EQ(second, programLine(2));
}

struct ReadableText {
    const char* text;
    LineSettings expected;
};

// Works on its own copy, so a case can alter the base line inside an initializer:
// with(programLine(1), ...) gives port 1 with just the named fields changed.
LineSettings with(LineSettings settings, auto change) {
    change(settings);
    return settings;
}

// Blanks and tabs are dropped even inside words and numbers: "C O M 2" names port 2 and "12 00" is
// 1200.
TEST(LineSettingsTest, ReadsBlanksTabsCaseAndOptionOrder) {
    const ReadableText cases[] = {
        {"COM1:1200,N,7,2,RS,CS,DS,CD", programLine(1)},
        {"com1: 1200, n, 7, 2, rs, cs, ds, cd", programLine(1)},
        {"  C O M 2 :12 00,\tN ,7,\t2,R S,C S,D S,C D\t", programLine(2)},
        {"COM1: 1200, N,7,2, CD, DS, CS, RS", programLine(1)},
        {"COM1: 1200, N,7,2, DS, RS, CD, CS", programLine(1)},
        {"COM1: 1200, N, 7, 2", with(programLine(1), [](auto& s) { s.rtsHeldOff = false; })},
        {"COM2: 9600, E, 8, 1, CS1000, DS 2 50, CD0", with(programLine(2),
                                                           [](auto& s) {
                                                               s.bitRate = 9600;
                                                               s.parity = Parity::even;
                                                               s.dataBits = 8;
                                                               s.stopBits = StopBits::one;
                                                               // Without RS in the text, RTS is not held off.
                                                               s.rtsHeldOff = false;
                                                               // CS and DS carry their own times in milliseconds,
                                                               // "DS 2 50" giving 250, while CD0 is accepted and
                                                               // changes no expected field.
                                                               s.ctsTimeoutMs = 1000;
                                                               s.dsrTimeoutMs = 250;
                                                           })},
        {"COM1:65535,o,5,1.5", with(programLine(1),
                                    [](auto& s) {
                                        // The highest rate that is read; 65536 is refused in the
                                        // next test.
                                        s.bitRate = 65535;
                                        s.parity = Parity::odd;
                                        s.dataBits = 5;
                                        s.stopBits = StopBits::oneAndHalf;
                                        s.rtsHeldOff = false;
                                    })},
        {"COM1:300,M,6,1", with(programLine(1),
                                [](auto& s) {
                                    s.bitRate = 300;
                                    s.parity = Parity::mark;
                                    s.dataBits = 6;
                                    s.stopBits = StopBits::one;
                                    s.rtsHeldOff = false;
                                })},
        {"COM1:300,s,7,2,cs65535", with(programLine(1),
                                        [](auto& s) {
                                            s.bitRate = 300;
                                            s.parity = Parity::space;
                                            // Data and stop bits are not set here because "7,2"
                                            // equals the base line.
                                            s.rtsHeldOff = false;
                                            s.ctsTimeoutMs = 65535;
                                        })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseLineSettings(c.text), c.expected);
    }
}

TEST(LineSettingsTest, UnreadableTextsFailWithBadFileName) {
    // Several entries sit just past a limit: port 0 or 3, rate 0 or 65536, 4 or 9 data bits,
    // CS65536. An option given twice is refused even when the second has a value, as in "CS, CS0".
    // The entry with a NUL passes its length, 22, because otherwise the string would end after 17
    // characters and be a readable text.
    const std::string unreadable[] = {
        "",
        "COM1",
        "COM1:",
        "COM3: 1200, N,7,2",
        "COM0: 1200, N,7,2",
        "LPT1: 1200, N,7,2",
        "COM1 1200, N,7,2",
        "COM1; 1200, N,7,2",
        "COM1: 1200, N,7",
        "COM1: N,1200,7,2",
        "COM1: ,N,7,2",
        "COM1: 0, N,7,2",
        "COM1: 65536, N,7,2",
        "COM1: 12a0, N,7,2",
        "COM1: -1200, N,7,2",
        "COM1: 1200, X,7,2",
        "COM1: 1200, NN,7,2",
        "COM1: 1200, N,4,2",
        "COM1: 1200, N,9,2",
        "COM1: 1200, N,77,2",
        "COM1: 1200, N,7,3",
        "COM1: 1200, N,7,1.0",
        "COM1: 1200, N,7,2,",
        "COM1: 1200, N,7,2,,RS",
        "COM1: 1200, N,7,2, RS, RS",
        "COM1: 1200, N,7,2, CS, CS0",
        "COM1: 1200, N,7,2, RS5",
        "COM1: 1200, N,7,2, CS65536",
        "COM1: 1200, N,7,2, CSx",
        "COM1: 1200, N,7,2, LF",
        "COM1: 1200, N,7,2, PE",
        "COM1: 1200, N,7,2, R",
        std::string("COM1: 1200, N,7,2\0, RS", 22),
        "COM1: 1200\n, N,7,2",
    };
    for (const auto& text : unreadable) {
        SCOPED_TRACE(text);
        try {
            parseLineSettings(text);
            // Does not stop the loop, so one run reports every text that was wrongly read.
            ADD_FAILURE() << "read without failure";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind(), FailureKind::badFileName);
            // The parser names the link's opening as the place even when it is called directly, as
            // here.
            EXPECT_EQ(failure.location(), "MeterLink::open");
        }
    }
}

}  // namespace
}  // namespace dmm
