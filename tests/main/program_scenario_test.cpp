// The whole logger on fake devices: every route from the port key to the end of the
// program, with the screens checked row by row and the log byte for byte.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "console/terminal_picture.h"
#include "fault/failure.h"
#include "log/file_errors.h"
#include "program_world.h"
#include "support/log_bytes.h"

namespace dmm {
namespace {

using testing::ProgramWorld;
using namespace std::chrono_literals;

// After a start or a restart this text stands on row 15, the last line of the full checklist, so a
// step cued on that row fires when the program is ready for a port key. After an incorrect key the
// same text stands on row 5 instead.
constexpr std::string_view portPromptEnd = "a 1 or 2 now";

// The bytes of a log with these replies, by the print rules.
std::string expectedLog(const std::string& date, const std::string& start,
                        const std::vector<std::string>& replies, std::string_view reason,
                        const std::string& endDate, const std::string& endTime) {
    // The parts are chained in the order they have in the file: opening, records, stop mark,
    // reason, closing. The date and time texts are passed in because a run's own values are not
    // known beforehand.
    testing::LogBytes log;
    log.opening(date, start);
    for (const std::string& reply : replies) {
        log.record(reply);
    }
    return log.stopMark().reason(reason).closing(endDate, endTime).bytes();
}

// Checks the shape of the date and time texts in a complete log and that every other byte is
// what the replies and the reason give.
void expectCompleteLog(const std::string& log, const std::vector<std::string>& replies,
                       std::string_view reason) {
    // The shortest complete log is 139 bytes: a 57-byte opening, no records, and 82 bytes of end
    // with the 22-character reason USER ABORTED OPERATION. The check must come first, since
    // log.size() - 24 on a shorter log would wrap around and make substr throw. A failure here
    // leaves this helper but not the test that called it.
    ASSERT_GE(log.size(), 139U);
    // The opening has fixed offsets, so its texts are found from the front. The end is found from
    // the back, because the records and the reason before it vary in length.
    const std::string date = log.substr(14, 10);
    const std::string start = log.substr(28, 8);
    const std::string endDate = log.substr(log.size() - 24, 10);
    const std::string endTime = log.substr(log.size() - 10, 8);
    // The patterns check shape and not validity: 19-39-2000 would pass.
    const std::regex dateShape("[01][0-9]-[0-3][0-9]-[0-9]{4}");
    const std::regex timeShape("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]");
    EXPECT_TRUE(std::regex_match(date, dateShape)) << date;
    EXPECT_TRUE(std::regex_match(endDate, dateShape)) << endDate;
    EXPECT_TRUE(std::regex_match(start, timeShape)) << start;
    EXPECT_TRUE(std::regex_match(endTime, timeShape)) << endTime;
    // The four texts cut out above go back into the expected log, so they compare equal to
    // themselves here and every other byte is held to the replies and the reason.
    EXPECT_EQ(log, expectedLog(date, start, replies, reason, endDate, endTime));
}

// The fixture for most scenarios. GoogleTest builds a new one for each test, so screens, files and
// planned steps do not carry over. Tests that loop over cases build a further ProgramWorld per
// case and leave this one alone.
class ProgramScenarioTest : public ::testing::Test {
public:
    // The device error word is reached through free functions and not through the world, so it
    // outlives a test. The drive-not-ready scenario, for one, ends with 2 in it, which would
    // otherwise be there when the next test starts.
    ProgramScenarioTest() { recordDeviceError(0); }

    // The replies of readings 1 to n: the meter's first reply answered the meter check.
    std::vector<std::string> readingReplies(int readings) const {
        std::vector<std::string> replies;
        for (int i = 1; i <= readings; ++i) {
            replies.push_back(world.replyFor(i));
        }
        return replies;
    }

    // Both ends are included and rows count from 1, so in a result of rows(1, n) the text of row r
    // is at index r - 1: status[6] below is row 7.
    std::vector<std::string> rows(int first, int last) const {
        std::vector<std::string> texts;
        for (int row = first; row <= last; ++row) {
            texts.push_back(world.rowText(row));
        }
        return texts;
    }

    // The label fills 20 columns, so the count starts in column 21. The comparison is with the
    // whole row, which makes takenRow(1) differ from the row for 10 readings.
    std::string takenRow(int count) const { return "Readings taken    : " + std::to_string(count); }

    ProgramWorld world;
};

// For texts whose row depends on where the cursor stood, such as the untrapped report. The whole
// row must be equal, including a leading space; a text inside a longer row is not found.
bool showsSomewhere(const ProgramWorld& world, const std::string& text) {
    for (int row = 1; row <= 25; ++row) {
        if (world.rowText(row) == text) {
            return true;
        }
    }
    return false;
}

TEST_F(ProgramScenarioTest, ARunStoppedWithQShowsEveryScreenAndLogsEveryReading) {
    // Each reply has 13 visible characters and a CR, 14 bytes in all. The status check further
    // down takes substr(0, 13) to leave out the CR, which moves the cursor and is not shown.
    world.replies = {"DC  +1.2345 V\r", "DC  -0.0012 V\r", "AC  12.345 mV\r"};
    std::vector<std::string> checklist;
    std::vector<std::string> status;
    std::vector<std::string> shutdown;
    // A step pairs a condition with an action, and both run while world.run() is under way. What
    // the lambdas capture by reference must therefore live until run() returns.
    world.when([&] { return world.rowText(15) == portPromptEnd; },
               [&] {
                   checklist = rows(1, 16);
                   world.typeAhead("1");
               });
    world.when([&] { return world.rowText(7) == takenRow(3); },
               [&] {
                   status = rows(1, 10);
                   world.typeAhead("Q");
               });
    world.whenRowShows(9, "Press enter to exit", "\r", [&] { shutdown = rows(1, 11); });

    EXPECT_EQ(world.run(), 0);

    EXPECT_EQ(checklist, (std::vector<std::string>{
                             "", "", "", "Please verify the following.", "",
                             "1  The Digital Volt Meter is on", "", "2  A diskette is in drive A",
                             "", "3  The serial cable is connected", "   to COM 1 or COM 2", "", "",
                             "Please select your COM port by entering", "a 1 or 2 now", ""}));
    // The vector stays empty if its step never fired, so this has to stop the test before the rows
    // are indexed.
    ASSERT_EQ(status.size(), 10U);
    EXPECT_EQ(status[0], " Press 'Q' at any time to halt readings.");
    // Only the shape of the two times is checked, as the test does not fix the clock.
    EXPECT_TRUE(std::regex_match(status[4], std::regex("Readings started  :\\d\\d:\\d\\d:\\d\\d")));
    EXPECT_TRUE(std::regex_match(status[5], std::regex("Last reading at   :\\d\\d:\\d\\d:\\d\\d")));
    EXPECT_EQ(status[6], takenRow(3));
    // The third reply is the meter's fourth; its CR leaves the cursor on the next row.
    EXPECT_EQ(status[8], "Last reading:      " + world.replyFor(3).substr(0, 13));
    EXPECT_EQ(shutdown, (std::vector<std::string>{"Q PRESSED, SHUT-DOWN BEGUN", "", "", "", "", "",
                                                  "", "", "Press enter to exit", "?", ""}));
    // Q was typed while the fourth reply was awaited: that reading is taken before the stop.
    EXPECT_EQ(world.program.state().readingCount, 4.0F);
    expectCompleteLog(world.logBytes(), readingReplies(4), "USER ABORTED OPERATION");
    // The key that stopped the run must not be left in the state, and port, log and error trap
    // must all be released after a normal end.
    EXPECT_EQ(world.program.state().keyString, "");
    EXPECT_FALSE(world.port.isOpen());
    EXPECT_FALSE(world.program.log().isOpen());
    EXPECT_EQ(world.program.trap().armedScreen(), ArmedScreen::none);
}

// One pass through the meter check. The last entry of rows has a second use: its text on its row
// is the cue for reading all the others, so it must be the line that the program writes last.
struct MeterCheckCase {
    const char* name;
    std::string keys;
    std::string reply;
    std::vector<std::pair<int, std::string>> rows;
};

TEST_F(ProgramScenarioTest, TheMeterCheckMessagesLandOnTheirRowsForBothPorts) {
    // Both replies are 14 bytes long, but the second has a CR in place of its last letter. That CR
    // takes the cursor one row further, which moves the responding line from row 22 to 23 for port
    // 1 and from 20 to 21 for port 2.
    const std::string plain = "ABCDEFGHIJKLMN";
    const std::string withCr = "ABCDEFGHIJKLM\r";
    const MeterCheckCase cases[] = {
        {"port 1",
         "1",
         plain,
         {{19, "Attempting to write to COM port1"},
          {20, "DMM answers on COM 1   " + plain},
          {21, ""},
          {22, " COM 1 IS RESPONDING"}}},
        {"port 1, reply ending in CR",
         "1",
         withCr,
         {{20, "DMM answers on COM 1   ABCDEFGHIJKLM"},
          {21, ""},
          {22, ""},
          {23, " COM 1 IS RESPONDING"}}},
        {"port 2",
         "2",
         plain,
         {{16, ""},
          {17, " Attempting to write to COM port 2"},
          {18, "DMM Answers on COM 2  " + plain},
          {20, " COM 2 IS RESPONDING"}}},
        {"port 2, reply ending in CR", "2", withCr, {{21, " COM 2 IS RESPONDING"}}},
        {"after an incorrect key",
         "31",
         plain,
         {{1, "INCORRECT INPUT, TRY AGAIN"},
          {4, "Please select your COM port by entering"},
          {5, "a 1 or 2 now"},
          {9, "Attempting to write to COM port1"},
          {12, " COM 1 IS RESPONDING"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramWorld check;
        check.replies = {c.reply};
        check.typeAhead(c.keys);
        std::vector<std::pair<int, std::string>> seen;
        // The responding line comes after the other messages, so once it stands on its row all the
        // rows of the case can be read in one go.
        const int lastRow = c.rows.back().first;
        const std::string responding = c.rows.back().second;
        check.when([&] { return check.rowText(lastRow) == responding; },
                   [&] {
                       for (const auto& [row, text] : c.rows) {
                           seen.emplace_back(row, check.rowText(row));
                       }
                       // A lower-case q has to stop the run just as Q does in the other scenarios.
                       check.typeAhead("q");
                   });
        check.whenRowShows(9, "Press enter to exit", "\r");
        EXPECT_EQ(check.run(), 0);
        EXPECT_EQ(seen, c.rows);
        // q was waiting at the first poll: no reading was taken.
        EXPECT_EQ(check.logBytes().size(), 139U);
        // The last key typed is the one that was accepted. For "31" the 3 is refused and '1' - '0'
        // gives port 1. The refusal also moves everything up ten rows: the attempt line goes from
        // 19 to 9, the responding line from 22 to 12.
        EXPECT_EQ(check.port.lastSettings->port, c.keys.back() - '0');
    }
}

// No stop key is typed, so the run can end only by its own limit. The screen names the limit of
// 8000, while the reason in the log leaves the number out, and the two texts are checked
// separately.
TEST_F(ProgramScenarioTest, TheEightThousandthReadingEndsTheRun) {
    world.typeAhead("1");
    std::string message;
    world.whenRowShows(9, "Press enter to exit", "\r", [&] { message = world.rowText(1); });
    EXPECT_EQ(world.run(), 0);
    EXPECT_EQ(message, "MAXIMUM LOOP VALUE OF 8000 REACHED");
    EXPECT_EQ(world.program.state().readingCount, 8000.0F);
    expectCompleteLog(world.logBytes(), readingReplies(8000), "MAXIMUM LOOP VALUE REACHED");
}

// A meter that answers in 1 ms, also one whose reply is there before the read would wait:
// the status screen follows the readings within 20 ms (never frozen until a wait blocks), is
// not drawn for every reading, and the log's blocks are not each synced. Yet a power cut after
// any file-system call finds no zeros in the file, where a neighbour's journal commit made
// its length durable, beyond the bytes of a write whose own sync comes next.
void expectAFastRunFollowed(ProgramWorld& world);

TEST(ProgramFastMeterTest, ItsReadingsKeepTheScreenCurrentAndTheSyncsSpaced) {
    for (const bool beforeTheRead : {false, true}) {
        SCOPED_TRACE(beforeTheRead ? "answered before the read" : "answered during the read");
        // This test has no fixture to clear the device error word, so each round does it before
        // building its world.
        recordDeviceError(0);
        ProgramWorld world;
        world.replyTime = 1ms;
        world.answersBeforeTheReadWaits = beforeTheRead;
        expectAFastRunFollowed(world);
    }
}

// Runs 8000 readings at 1 ms each and checks three things together: how far the drawn count
// trails, how many frames and syncs were spent, and what a power cut would leave. The caller sets
// the reply time and the kind of answer beforehand; the loop limit ends the run.
void expectAFastRunFollowed(ProgramWorld& world) {
    const auto takenRow = [](int count) { return "Readings taken    : " + std::to_string(count); };
    int cutsWithZeros = 0;
    // Called after each file-system call of the fake, so every state in between is examined and
    // not just the final file. One call can have several possible outcomes of a power cut, and
    // each of them is searched for zeros.
    world.files.afterCall = [&](const testing::FakeFileSystem::Call& call) {
        for (const std::string& view : world.files.powerCutViews(world.program.log().path())) {
            // Right after a write, its own bytes may still be zeros, so that many are left out at
            // the end of the view. With a write of 500 bytes, a view of 1200 is searched in its
            // first 700. A view of 300 is not searched at all: min keeps the subtraction from
            // going below zero.
            const std::size_t ownWrite = call.operation == FileOperation::write ? call.size : 0;
            const auto before = view.substr(0, view.size() - std::min(ownWrite, view.size()));
            cutsWithZeros += before.find('\0') != std::string::npos ? 1 : 0;
        }
    };
    world.typeAhead("1");
    // Taken at the first reading, so that the frames of the checklist and the settle wait do not
    // count against the limits below.
    int framesBefore = 0;
    std::string drawnCount;
    world.when([&] { return world.rowText(7) == takenRow(1); },
               [&] { framesBefore = world.terminal.writes; });
    world.when([&] { return world.rowText(7) == takenRow(4000); },
               [&] {
                   // The cue comes from rowText, but the question is what has reached the
                   // terminal. Replaying its whole output into a fresh 25 by 80 picture gives the
                   // count as a person would see it, which may be a little behind.
                   testing::TerminalPicture picture(25, 80);
                   picture.feed(world.terminal.output);
                   // At 4000 readings the count has four digits, and after the 20-column label
                   // they stand in columns 21 to 24.
                   for (int column = 21; column <= 24; ++column) {
                       drawnCount += picture.cell(7, column);
                   }
               });
    world.whenRowShows(9, "Press enter to exit", "\r");
    EXPECT_EQ(world.run(), 0);
    // std::stoi throws on an empty string, so a step that never fired must end the check here.
    ASSERT_EQ(drawnCount.size(), 4U);
    // At 1 ms per reading the permitted 20 ms are 20 readings, so a drawn count of 3980 still
    // passes.
    EXPECT_GE(std::stoi(drawnCount), 4000 - 20) << "the screen lags behind";
    // 8000 readings in about 8 s: one frame per 16 ms at most.
    const int frames = world.terminal.writes - framesBefore;
    // The lower limit is half of one frame per 17 ms: 8000 / 17 is 470, halved 235. It catches a
    // screen that is drawn too seldom.
    EXPECT_GT(frames, 8000 / 17 / 2);
    // One frame per 16 ms makes 500, and ten more are allowed for frames outside that rhythm. A
    // frame for each reading would come to about 8000.
    EXPECT_LE(frames, 8000 / 16 + 10);
    // Four syncs a second over about 8 seconds, and four more for the start and the end: 36 at
    // most.
    EXPECT_LE(world.files.count(FileOperation::sync), 8 * 4 + 4);
    EXPECT_EQ(cutsWithZeros, 0);
    // The callback refers to a local counter of this function, while the world belongs to the
    // caller and lives on. It must be taken out before returning, or a later file call would write
    // through a dead reference.
    world.files.afterCall = nullptr;
    std::vector<std::string> replies;
    for (int i = 1; i <= 8000; ++i) {
        replies.push_back(world.replyFor(i));
    }
    expectCompleteLog(world.logBytes(), replies, "MAXIMUM LOOP VALUE REACHED");
}

// A clock time at which a run begins. The cases differ in how far into a second that is and in
// whether midnight falls within the wait.
struct SettleCase {
    const char* name;
    LocalTime start;
};

// The wait follows the clock's whole seconds, so its real length depends on where in a second it
// begins. From 9:05:07.00 to the start of second 10 is 3 s, from 9:05:07.80 it is 2.2 s. From
// 23:59:58.50 the third second is 00:00:01, where a plain comparison of clock times would never be
// met.
TEST_F(ProgramScenarioTest, TheSettleWaitEndsThreeWholeSecondsOnAlsoAcrossMidnight) {
    const SettleCase cases[] = {
        {"a second just begun", {2000, 3, 1, 9, 5, 7, 0}},
        {"late in a second", {2000, 3, 1, 9, 5, 7, 80}},
        {"the last seconds of a day", {1999, 12, 31, 23, 59, 58, 50}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramWorld check;
        check.time.set(c.start);
        check.typeAhead("1");
        Duration settleBegan{0};
        Duration settleEnded{0};
        // The meter's reply ends in CR: the responding line is one row lower.
        check.when([&] { return check.rowText(23) == " COM 1 IS RESPONDING"; },
                   [&] { settleBegan = check.elapsed; });
        check.when([&] { return check.rowText(1) == " Press 'Q' at any time to halt readings."; },
                   [&] {
                       settleEnded = check.elapsed;
                       check.typeAhead("Q");
                   });
        check.whenRowShows(9, "Press enter to exit", "\r");
        // Starting from -1, a run that throws fails the status check too. EXPECT_NO_THROW records
        // the exception under the name of the case and lets the other cases go on.
        int status = -1;
        EXPECT_NO_THROW(status = check.run());
        EXPECT_EQ(status, 0);
        const auto settle = settleEnded - settleBegan;
        // More than two and at most three seconds is the range that three steps of a whole-second
        // clock can give, wherever in a second they begin.
        EXPECT_GT(settle, 2s);
        EXPECT_LE(settle, 3s);
    }
}

// Follows a run through a silent meter, the serial screen and a complete second pass. The steps
// stand in the order in which the run meets them, and that order matters: takenRow(1) is meant for
// the second pass, although the first pass shows the same row.
TEST_F(ProgramScenarioTest, ASerialFailureClosesTheLogAndTheRestartLogsAfresh) {
    world.typeAhead("1");
    std::vector<std::string> screen;
    std::string logAtScreen;
    // Starts as true so that a step which never fires fails the check for a closed log.
    bool logOpenAtScreen = true;
    world.when([&] { return world.rowText(7) == takenRow(2); }, [&] { world.meterSilent = true; });
    world.when([&] { return world.rowText(1) == "Serial port failure"; },
               [&] {
                   screen = rows(1, 9);
                   // The meter must answer again before Enter is typed, or the second pass would
                   // fail at its own meter check.
                   world.meterSilent = false;
                   world.typeAhead("\r");
               });
    world.when(
        [&] {
            return world.rowText(4) == "Please verify the following." &&
                   world.rowText(15) == portPromptEnd;
        },
        [&] {
            // Read at the port prompt, before the 1 that starts the second pass. A little later
            // the same file holds the new log.
            logAtScreen = world.logBytes();
            logOpenAtScreen = world.program.log().isOpen();
            // After a failure the trap stays armed through the restart, and the old reading count
            // is still there at the prompt. The count starts again only with the new pass.
            EXPECT_EQ(world.program.trap().armedScreen(), ArmedScreen::serial);
            EXPECT_EQ(world.program.state().readingCount, 2.0F);
            world.typeAhead("1");
        });
    world.when([&] { return world.rowText(7) == takenRow(1); }, [&] { world.typeAhead("Q"); });
    world.whenRowShows(9, "Press enter to exit", "\r");

    EXPECT_EQ(world.run(), 0);

    EXPECT_EQ(screen, (std::vector<std::string>{"Serial port failure", "", "", "error code  24", "",
                                                "", "press enter to continue", "?", ""}));
    EXPECT_FALSE(logOpenAtScreen);
    // The two readings of the first pass reached the disk before the restart.
    EXPECT_EQ(logAtScreen.size(), 57U + 2 * 42);
    EXPECT_EQ(logAtScreen.substr(57, 3), " 1 ");
    EXPECT_EQ(logAtScreen.substr(99, 3), " 2 ");
    // The second pass replaced them; its readings start again from 1.
    const std::vector<std::string> secondPass = {world.replyFor(world.answered - 2),
                                                 world.replyFor(world.answered - 1)};
    expectCompleteLog(world.logBytes(), secondPass, "USER ABORTED OPERATION");
    EXPECT_EQ(world.program.screens().diskErrorCode(), 0);
    EXPECT_EQ(deviceErrorWord(), 0);
}

TEST_F(ProgramScenarioTest, AFullDiskAtTheFirstBlockShowsDiskFullAndTheRestartLogsAgain) {
    // Room for 100 bytes takes in the opening and one record, but not a whole block. The disk is
    // therefore found full at the first block written and not at the opening of the log.
    world.files.capacity = 100;
    world.typeAhead("1");
    std::vector<std::string> screen;
    float countAtScreen = 0;
    world.when([&] { return world.rowText(1) == "DISK ERROR"; },
               [&] {
                   screen = rows(1, 15);
                   countAtScreen = world.program.state().readingCount;
                   // The room has to be there before Enter lets the program go on, so that the
                   // second pass can write its log to the end.
                   world.files.capacity = std::numeric_limits<std::size_t>::max();
                   world.typeAhead("\r");
               });
    world.when([&] { return world.rowText(15) == portPromptEnd; },
               [&] {
                   EXPECT_EQ(world.program.trap().armedScreen(), ArmedScreen::disk);
                   world.typeAhead("1");
               });
    world.when([&] { return world.rowText(7) == takenRow(1); }, [&] { world.typeAhead("Q"); });
    world.whenRowShows(9, "Press enter to exit", "\r");

    EXPECT_EQ(world.run(), 0);

    EXPECT_EQ(screen, (std::vector<std::string>{"DISK ERROR", "", "", "Disk full", "", "",
                                                "Please correct the problem and", "press enter", "",
                                                "", " error code #  61", "", "", "?", ""}));
    // The eleventh record overflowed the buffer: it was counted and shown before the write.
    EXPECT_EQ(countAtScreen, 11.0F);
    EXPECT_EQ(world.program.screens().diskErrorCode(), 61);
    EXPECT_EQ(deviceErrorWord(), 0);
    // The second pass logged two readings, and none of the eleven from the first pass is left in
    // the file.
    EXPECT_EQ(world.logBytes().size(), 139U + 2 * 42);
}

TEST_F(ProgramScenarioTest, AWriteProtectedMediumBringsTheDiskScreenBackOnEveryPass) {
    // A 12 left over from an earlier fault must not show through: the write protect screen has to
    // show code 0, and the word itself must be 0 by then.
    recordDeviceError(12);
    // Two opens fail, one for each pass planned in the loop below; the third pass opens the log
    // normally.
    world.files.failNext(FileOperation::open, EROFS, 2);
    world.typeAhead("1");
    int screens = 0;
    for (int pass = 0; pass < 2; ++pass) {
        world.when([&] { return world.rowText(1) == "DISK ERROR"; },
                   [&] {
                       ++screens;
                       EXPECT_EQ(world.rowText(4), "Write protect error");
                       EXPECT_EQ(world.rowText(11), " error code #  0");
                       EXPECT_EQ(deviceErrorWord(), 0);
                       world.typeAhead("\r");
                   });
        world.whenRowShows(15, std::string(portPromptEnd), "1");
    }
    world.typeAhead("");
    world.when([&] { return world.rowText(1) == " Press 'Q' at any time to halt readings."; },
               [&] { world.typeAhead("Q"); });
    world.whenRowShows(9, "Press enter to exit", "\r");

    EXPECT_EQ(world.run(), 0);
    EXPECT_EQ(screens, 2);
    // Q was typed at the status screen, during the wait for the first reply.
    EXPECT_EQ(world.logBytes().size(), 139U + 42);
}

TEST_F(ProgramScenarioTest, ADriveNotReadyWritesTwoLinesAndMovesTheInputLineToRow15) {
    // One open fails, so the pass after Enter finds the drive ready and can log.
    world.files.failNext(FileOperation::open, ENOMEDIUM);
    world.typeAhead("1");
    std::vector<std::string> screen;
    world.when([&] { return world.rowText(1) == "DISK ERROR"; },
               [&] {
                   screen = rows(1, 16);
                   world.typeAhead("\r");
               });
    world.whenRowShows(15, std::string(portPromptEnd), "1");
    world.when([&] { return world.rowText(1) == " Press 'Q' at any time to halt readings."; },
               [&] { world.typeAhead("Q"); });
    world.whenRowShows(9, "Press enter to exit", "\r");

    EXPECT_EQ(world.run(), 0);
    EXPECT_EQ(screen, (std::vector<std::string>{"DISK ERROR", "", "", "Drive not ready",
                                                "Try closing drive door", "", "",
                                                "Please correct the problem and", "press enter", "",
                                                "", " error code #  2", "", "", "?", ""}));
    // Both codes outlast the recovery. The pass after the failure ran to a normal end without
    // clearing them.
    EXPECT_EQ(deviceErrorWord(), 2);
    EXPECT_EQ(world.program.screens().diskErrorCode(), 2);
}

// The serial failure screen closes the log as it comes up: a failure of that closing is
// untrapped at once, without waiting for Enter.
TEST_F(ProgramScenarioTest, AFailureWhileTheScreenClosesTheLogIsUntrapped) {
    world.typeAhead("1");
    world.when([&] { return world.rowText(7) == takenRow(2); },
               [&] {
                   // Silence brings up the serial screen, and closing the log there has to write
                   // the two readings still in the buffer. No block has been filled by then, so
                   // the planned EIO meets exactly that write.
                   world.meterSilent = true;
                   world.files.failNext(FileOperation::write, EIO);
               });
    EXPECT_EQ(world.run(), 255);
    EXPECT_TRUE(showsSomewhere(world, "Device fault in ReadingLog::close"));
    EXPECT_EQ(deviceErrorWord(), 10);
    EXPECT_FALSE(world.port.isOpen());
    EXPECT_FALSE(world.program.log().isOpen());
}

// The log's end is written before the shutdown prompt, outside every screen: a failure there
// ends as a failing close does, and the prompt never comes.
TEST_F(ProgramScenarioTest, AFailureWhileClosingAtTheNormalEndIsUntrapped) {
    world.typeAhead("1");
    // After so few readings nothing has been written yet, so the planned failure is met by the
    // write of the log's end. The report names ReadingLog::flush, since that write comes before
    // the prompt and before the close.
    world.when([&] { return world.rowText(7) == takenRow(1); },
               [&] {
                   world.typeAhead("Q");
                   world.files.failNext(FileOperation::write, ENOSPC);
               });
    EXPECT_EQ(world.run(), 255);
    EXPECT_TRUE(showsSomewhere(world, "Disk full in ReadingLog::flush"));
    EXPECT_FALSE(showsSomewhere(world, "Press enter to exit"));
    EXPECT_FALSE(world.port.isOpen());
    EXPECT_FALSE(world.program.log().isOpen());
    EXPECT_EQ(world.program.trap().armedScreen(), ArmedScreen::none);
}

TEST_F(ProgramScenarioTest, AFailureOnTheFirstPassIsUntrappedAndEndsAtOnceWhenRedirected) {
    // With no key typed and the input ended, the first port prompt fails. No failure screen is
    // armed on a first pass, so the failure goes straight to the report, with status 255.
    world.terminal.endOfInput = true;
    EXPECT_EQ(world.run(), 255);
    EXPECT_EQ(world.rowText(18), "Input past end in Console::waitKey");
    EXPECT_FALSE(showsSomewhere(world, "Press any key to return to system"));
}

TEST_F(ProgramScenarioTest, AtATerminalTheUntrappedReportWaitsForAKeyTypedAfterItsPause) {
    world.terminal.inputTerminal = world.terminal.outputTerminal = true;
    world.typeAhead("1");
    world.when([&] { return world.rowText(7) == takenRow(1); },
               [&] {
                   world.typeAhead("Q");
                   world.files.failNext(FileOperation::write, ENOSPC);
               });
    Duration shownAt{0};
    world.when([&] { return showsSomewhere(world, "Press any key to return to system"); },
               [&] {
                   shownAt = world.elapsed;
                   // Typed during the pause: the report discards it.
                   world.typeAhead("y");
               });
    // This key comes half a second after the report appeared, when its pause is over, and is the
    // one that ends the program.
    world.when([&] { return world.elapsed >= shownAt + 500ms; }, [&] { world.typeAhead("x"); });
    EXPECT_EQ(world.run(), 255);
    // If the y typed during the pause had been taken, the program would have ended before the x
    // step and that step would still be in the plan.
    EXPECT_TRUE(world.plan.empty());
}

TEST_F(ProgramScenarioTest, AnEndFromOutsideClosesTheLogWithEveryCompletedReading) {
    world.typeAhead("1");
    // A step may throw, and the exception then rises from inside the program at the point where it
    // was waiting, as an end from outside does. The status it carries is what run() returns.
    world.when([&] { return world.rowText(7) == takenRow(3); },
               [] { throw ProgramEnd(143, ProgramEnd::Cause::fromOutside); });
    EXPECT_EQ(world.run(), 143);
    const std::string log = world.logBytes();
    // Three records and no end part: such an end saves the completed readings but writes no reason
    // or closing. Record 3 begins at 57 + 2 * 42 = 141.
    ASSERT_EQ(log.size(), 57U + 3 * 42);
    EXPECT_EQ(log.substr(141, 3), " 3 ");
    EXPECT_FALSE(world.port.isOpen());
}

TEST_F(ProgramScenarioTest, AStopGivesTheTerminalBackAndTheGoingOnTakesItAgainAndRepaints) {
    world.typeAhead("1");
    std::string drawnAfterTheContinue;
    world.when([&] { return world.rowText(7) == takenRow(2); },
               [&] {
                   world.waiter.stopAndContinue();
                   // Emptied right after the going on, so that the text looked at in the next step
                   // begins with the first thing drawn since then.
                   world.terminal.output.clear();
               });
    world.when([&] { return world.rowText(7) == takenRow(3); },
               [&] {
                   drawnAfterTheContinue = world.terminal.output;
                   throw ProgramEnd(143, ProgramEnd::Cause::fromOutside);
               });
    EXPECT_EQ(world.run(), 143);
    // The terminal is given back once and taken again once, in that order.
    EXPECT_EQ(world.terminal.jobControl, "GT");
    EXPECT_TRUE(drawnAfterTheContinue.starts_with("\x1b[0;37;40m"));  // a full repaint
}

// A stopped logger waits for a person: a fast meter's held blocks reach the disk, synced,
// before the terminal is given back, so a kill during the stop loses only the part block.
TEST_F(ProgramScenarioTest, AStopPutsTheHeldBlocksOnTheDiskBeforeTheTerminalGoes) {
    world.replyTime = 1ms;
    world.typeAhead("1");
    std::size_t heldBeforeTheStop = 0;
    std::string fileAtTheStop;
    std::vector<std::string> viewsAtTheStop;
    std::size_t storedAtTheStop = 0;
    world.when([&] { return world.rowText(7) == takenRow(150); },
               [&] {
                   heldBeforeTheStop = world.program.log().heldBytes();
                   world.waiter.stopAndContinue();
                   fileAtTheStop = world.logBytes();
                   viewsAtTheStop = world.files.powerCutViews(world.program.log().path());
                   storedAtTheStop = 57 + 42 * 150;
               });
    world.when([&] { return world.rowText(7) == takenRow(160); }, [&] { world.typeAhead("Q"); });
    world.whenRowShows(9, "Press enter to exit", "\r");
    EXPECT_EQ(world.run(), 0);
    EXPECT_GT(heldBeforeTheStop, 0U) << "the stop came with nothing held";
    EXPECT_EQ(world.terminal.jobControl, "GT");
    EXPECT_EQ(fileAtTheStop.size(), storedAtTheStop / 512 * 512);
    EXPECT_EQ(viewsAtTheStop, std::vector<std::string>(2, fileAtTheStop));
    EXPECT_EQ(world.logBytes().substr(0, fileAtTheStop.size()), fileAtTheStop);
}

// Even at a terminal: after a signal nobody may be there to press a key.
TEST_F(ProgramScenarioTest, AnEndFromOutsideWhoseLogCannotBeClosedIsReportedAtOnce) {
    world.terminal.inputTerminal = world.terminal.outputTerminal = true;
    world.typeAhead("1");
    world.when([&] { return world.rowText(7) == takenRow(3); },
               [&] {
                   // The failure is planned before the throw, so it hits the write of the three
                   // buffered readings as the log is closed. The run then ends with 255 and not
                   // with the 143 of the end itself.
                   world.files.failNext(FileOperation::write, ENOSPC);
                   throw ProgramEnd(143, ProgramEnd::Cause::fromOutside);
               });
    EXPECT_EQ(world.run(), 255);
    EXPECT_TRUE(showsSomewhere(world, "Disk full in ReadingLog::close"));
    EXPECT_FALSE(showsSomewhere(world, "Press any key to return to system"));
    // This text is set when the report does not wait. In the scenario after this one, where the
    // report does wait for a key, it stays empty.
    EXPECT_EQ(world.program.screens().reportedAtOnce(), "Disk full in ReadingLog::close");
    EXPECT_FALSE(world.port.isOpen());
    EXPECT_FALSE(world.program.log().isOpen());
}

// A break at the shutdown prompt whose closing fails ends in the report, which at a terminal
// waits for its key.
TEST_F(ProgramScenarioTest, ABreakWhoseLogCannotBeClosedEndsInTheUntrappedReport) {
    world.terminal.inputTerminal = world.terminal.outputTerminal = true;
    world.typeAhead("1");
    world.when([&] { return world.rowText(7) == takenRow(2); }, [&] { world.typeAhead("Q"); });
    world.whenRowShows(9, "Press enter to exit", "\x03",
                       [&] { world.files.failNext(FileOperation::checkName, EIO); });
    world.when([&] { return showsSomewhere(world, "Press any key to return to system"); },
               [&] { world.typeAhead("x"); });
    Duration reportedAt{0};
    world.when([&] { return showsSomewhere(world, "Device I/O error in ReadingLog::close"); },
               [&] { reportedAt = world.elapsed; });
    world.when([&] { return world.elapsed >= reportedAt + 500ms; }, [&] { world.typeAhead("y"); });
    EXPECT_EQ(world.run(), 255);
    EXPECT_TRUE(world.plan.empty()) << "the report did not wait for its key";
    EXPECT_EQ(world.program.screens().reportedAtOnce(), "");
    EXPECT_FALSE(world.port.isOpen());
    EXPECT_FALSE(world.program.log().isOpen());
    recordDeviceError(0);
}

// A failed cut keeps the readings; the disk error screen has told the trouble, so a break
// there ends as a break, however the closing fares: no second failure is reported.
TEST_F(ProgramScenarioTest, ABreakAtTheDiskErrorScreenEndsWithoutASecondReport) {
    world.terminal.inputTerminal = world.terminal.outputTerminal = true;
    world.typeAhead("1");
    world.when([&] { return world.rowText(7) == takenRow(10); },
               [&] { world.files.failNext(FileOperation::cut, EROFS, 2); });
    world.whenRowShows(1, "DISK ERROR", "\x03");
    world.when([&] { return showsSomewhere(world, "Press any key to return to system"); },
               [&] { world.typeAhead("x"); });
    EXPECT_EQ(world.run(), 130);
    EXPECT_TRUE(world.plan.empty());
    EXPECT_EQ(world.files.count(FileOperation::cut), 2);  // the closing tried once more
    EXPECT_FALSE(showsSomewhere(world, "Permission denied in ReadingLog::close"));
    EXPECT_EQ(world.program.screens().reportedAtOnce(), "");
    EXPECT_FALSE(world.port.isOpen());
    EXPECT_FALSE(world.program.log().isOpen());
    EXPECT_EQ(world.files.openHandles(), 0U);
    recordDeviceError(0);
}

TEST_F(ProgramScenarioTest, ABreakAtTheFinalPromptEndsAfterAKeyWithTheLogComplete) {
    world.typeAhead("1");
    world.when([&] { return world.rowText(7) == takenRow(2); }, [&] { world.typeAhead("Q"); });
    // The log was completed before this prompt, so a break here changes the exit status to 130 but
    // no byte of the file.
    world.whenRowShows(9, "Press enter to exit", "\x03");
    world.whenRowShows(11, "Press any key to return to system", "x");
    EXPECT_EQ(world.run(), 130);
    EXPECT_EQ(world.rowText(10), "? *Break*");
    expectCompleteLog(world.logBytes(), readingReplies(3), "USER ABORTED OPERATION");
}

// --- Nothing counted waits in memory for a person ---------------------------------------

struct PromptCase {
    // One way to end a run, with the reason that the log must give for it. The plan receives the
    // world of its own case and adds the steps that lead to the prompt.
    const char* name;
    std::function<void(ProgramWorld&)> plan;
    std::string_view reason;
};

// At "Press enter to exit" the file already holds the whole run, byte for byte, and the close
// at Enter has nothing left to write.
TEST_F(ProgramScenarioTest, TheWholeRunIsOnTheDiskWhileTheShutdownPromptWaits) {
    const PromptCase cases[] = {
        {"stopped with Q",
         [](ProgramWorld& w) {
             w.when([&w] { return w.rowText(7) == "Readings taken    : 3"; },
                    [&w] { w.typeAhead("Q"); });
         },
         "USER ABORTED OPERATION"},
        {"the 8000th reading", [](ProgramWorld& /*w*/) {}, "MAXIMUM LOOP VALUE REACHED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramWorld check;
        check.typeAhead("1");
        c.plan(check);
        std::string logAtPrompt;
        // A real count is never negative, so -1 makes the comparisons after the run fail if the
        // prompt was not reached.
        int writesAtPrompt = -1;
        int syncsAtPrompt = -1;
        check.whenRowShows(9, "Press enter to exit", "\r", [&] {
            logAtPrompt = check.logBytes();
            writesAtPrompt = check.files.count(FileOperation::write);
            syncsAtPrompt = check.files.count(FileOperation::sync);
        });
        EXPECT_EQ(check.run(), 0);
        std::vector<std::string> replies;
        // The number is taken from the program because Q typed at 3 readings still lets the
        // awaited one in, which makes 4.
        for (int i = 1; i <= static_cast<int>(check.program.state().readingCount); ++i) {
            replies.push_back(check.replyFor(i));
        }
        expectCompleteLog(logAtPrompt, replies, c.reason);
        // Bytes, writes and syncs must all be the same after the close as they were at the prompt.
        // Equal bytes alone would not show that nothing was written again.
        EXPECT_EQ(check.logBytes(), logAtPrompt);
        EXPECT_EQ(check.files.count(FileOperation::write), writesAtPrompt);
        EXPECT_EQ(check.files.count(FileOperation::sync), syncsAtPrompt);
    }
}

// While the serial failure screen waits for Enter, the readings counted so far are on the
// disk, the log is closed and the port is let go.
TEST_F(ProgramScenarioTest, TheSerialFailureScreenClosesTheLinkAndTheLogBeforeItWaits) {
    world.typeAhead("1");
    world.when([&] { return world.rowText(7) == takenRow(2); }, [&] { world.meterSilent = true; });
    std::string logAtScreen;
    // Both flags start as true, the opposite of what is expected, so a step that never fires
    // cannot pass for a closed log or port.
    bool openAtScreen = true;
    bool portOpenAtScreen = true;
    world.when([&] { return world.rowText(7) == "press enter to continue"; },
               [&] {
                   logAtScreen = world.logBytes();
                   openAtScreen = world.program.log().isOpen();
                   portOpenAtScreen = world.port.isOpen();
                   // Ending the program at the screen shows that nothing was left to do: the log
                   // keeps its bytes, and the port is not closed a second time.
                   throw ProgramEnd(143, ProgramEnd::Cause::fromOutside);
               });
    EXPECT_EQ(world.run(), 143);
    EXPECT_FALSE(openAtScreen);
    EXPECT_FALSE(portOpenAtScreen);
    EXPECT_EQ(world.port.closes, 1);
    ASSERT_EQ(logAtScreen.size(), 57U + 2 * 42);
    EXPECT_EQ(logAtScreen.substr(99, 3), " 2 ");
    EXPECT_EQ(world.logBytes(), logAtScreen);
}

// A start ended during the settle wait (the terminal window closed) put nothing into its log:
// the previous run's log stays as it was.
TEST_F(ProgramScenarioTest, AnEndDuringTheSettleWaitLeavesTheEarlierLogAsItWas) {
    const std::string earlier = "the previous run's log\r\n";
    world.files.files["A/DMM.PRN"].bytes = earlier;
    world.typeAhead("1");
    bool settling = false;
    world.when([&] { return world.rowText(23) == " COM 1 IS RESPONDING"; },
               [&] {
                   // Records that the log was already open at this point. Without it, an unchanged
                   // file could simply mean that the program had not got as far as opening it.
                   settling = world.program.log().isOpen();
                   throw ProgramEnd(129, ProgramEnd::Cause::fromOutside);
               });
    EXPECT_EQ(world.run(), 129);
    EXPECT_TRUE(settling);
    EXPECT_EQ(world.logBytes(), earlier);
    // Opening the log leaves the old contents in place. Cutting them off waits until there is
    // something to write, and here the run ends before that.
    EXPECT_EQ(world.files.count(FileOperation::cut), 0);
    EXPECT_EQ(world.files.count(FileOperation::write), 0);
    EXPECT_FALSE(world.program.log().isOpen());
    EXPECT_EQ(world.files.openHandles(), 0U);
}

// Without an earlier log the opening has created DMM.PRN empty; a start ended in the settle
// wait, before the status screen and its opening line, leaves it so.
TEST_F(ProgramScenarioTest, AnEndDuringTheSettleWaitWithoutAnEarlierLogLeavesItEmpty) {
    world.typeAhead("1");
    world.when([&] { return world.rowText(23) == " COM 1 IS RESPONDING"; },
               [] { throw ProgramEnd(143, ProgramEnd::Cause::fromOutside); });
    EXPECT_EQ(world.run(), 143);
    ASSERT_TRUE(world.files.files.contains("A/DMM.PRN"));
    EXPECT_EQ(world.logBytes(), "");
    EXPECT_EQ(world.files.count(FileOperation::write), 0);
    EXPECT_FALSE(world.program.log().isOpen());
}

// --- A drive A that goes, a meter that drops -------------------------------------------

// Drive A's folder removed during the readings: the next block says so on the disk error
// screen with 76 "Path not found", not the end of the night. After Enter the nameless log is
// given up quietly; the drive still missing, the next pass meets 68 as any missing drive A.
TEST_F(ProgramScenarioTest, ADriveARemovedDuringTheReadingsBringsPathNotFoundAtTheNextBlock) {
    world.typeAhead("1");
    // The log's handle is still open when the folder goes, so the readings continue into the
    // buffer. The loss comes to light when the eleventh record makes a block due.
    world.when([&] { return world.rowText(7) == takenRow(3); },
               [&] { world.files.removeDirectory(std::string(ProgramWorld::driveA)); });
    std::vector<std::string> firstScreen;
    std::vector<std::string> secondScreen;
    float countAtScreen = 0;
    world.when([&] { return world.rowText(1) == "DISK ERROR"; },
               [&] {
                   firstScreen = rows(1, 11);
                   countAtScreen = world.program.state().readingCount;
                   world.typeAhead("\r");
               });
    world.whenRowShows(15, std::string(portPromptEnd), "1");
    world.when([&] { return world.rowText(1) == "DISK ERROR"; },
               [&] {
                   secondScreen = rows(1, 11);
                   // The folder must be back before Enter, so that the third pass can create its
                   // log there.
                   world.files.directories.insert(std::string(ProgramWorld::driveA));
                   world.typeAhead("\r");
               });
    world.whenRowShows(15, std::string(portPromptEnd), "1");
    world.when([&] { return world.rowText(7) == takenRow(2); }, [&] { world.typeAhead("Q"); });
    world.whenRowShows(9, "Press enter to exit", "\r");

    EXPECT_EQ(world.run(), 0);

    const std::string please = "Please correct the problem and";
    EXPECT_EQ(firstScreen,
              (std::vector<std::string>{"DISK ERROR", "", "", "Path not found", "", "", please,
                                        "press enter", "", "", " error code #  76"}));
    EXPECT_EQ(countAtScreen, 11.0F);  // the first block's write found the file nameless
    EXPECT_EQ(secondScreen,
              (std::vector<std::string>{"DISK ERROR", "", "", "Device unavailable", "", "", please,
                                        "press enter", "", "", " error code #  68"}));
    EXPECT_EQ(deviceErrorWord(), 0);
    EXPECT_EQ(world.files.openHandles(), 0U);
    expectCompleteLog(world.logBytes(),
                      readingReplies(static_cast<int>(world.program.state().readingCount)),
                      "USER ABORTED OPERATION");
}

// The log removed during the readings and the run stopped before its next block: the
// shutdown's flush, which no screen covers (it writes what the closing at the end would),
// finds the file nameless and ends in the untrapped report, as a failing closing does.
TEST_F(ProgramScenarioTest, ALogRemovedAndThenStoppedBeforeItsNextBlockEndsInTheReport) {
    world.typeAhead("1");
    world.when([&] { return world.rowText(7) == takenRow(3); },
               [&] {
                   world.files.removeFile("A/DMM.PRN");
                   world.typeAhead("Q");
               });
    EXPECT_EQ(world.run(), 255);
    EXPECT_TRUE(showsSomewhere(world, "Path not found in ReadingLog::flush"));
    EXPECT_FALSE(showsSomewhere(world, "DISK ERROR"));
    EXPECT_FALSE(showsSomewhere(world, "Press enter to exit"));
    EXPECT_EQ(world.files.count(FileOperation::write), 0);
    EXPECT_FALSE(world.program.log().isOpen());
    EXPECT_EQ(world.files.openHandles(), 0U);
}

// A meter that hangs up or falls silent right after the meter check: the serial failure
// screen comes with no reading logged, and the earlier log stays byte for byte, also when a
// signal then ends the program.
TEST_F(ProgramScenarioTest, AMeterThatDropsAfterItsCheckLeavesTheEarlierLogByteForByte) {
    const struct {
        const char* name;
        bool hangUp;
        std::string code;
    } cases[] = {{"hang-up", true, "error code  57"}, {"silence", false, "error code  24"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramWorld drop;
        // Longer than an opening and a record together and made of a single letter, so that either
        // a cut or an overwritten beginning would show in the comparison.
        const std::string earlier(1600, 'E');
        drop.files.files["A/DMM.PRN"].bytes = earlier;
        drop.typeAhead("1");
        // The first reply belongs to the meter check, so the meter drops before it has answered
        // for any reading.
        drop.when([&] { return drop.answered >= 1; },
                  [&] {
                      if (c.hangUp) {
                          drop.port.arriveHangUp();
                      } else {
                          drop.meterSilent = true;
                      }
                  });
        std::string codeRow;
        std::string logAtScreen;
        drop.when([&] { return drop.rowText(7) == "press enter to continue"; },
                  [&] {
                      codeRow = drop.rowText(4);
                      logAtScreen = drop.logBytes();
                      throw ProgramEnd(129, ProgramEnd::Cause::fromOutside);
                  });
        EXPECT_EQ(drop.run(), 129);
        EXPECT_EQ(codeRow, c.code);
        EXPECT_EQ(drop.program.state().readingCount, 0.0F);
        EXPECT_EQ(logAtScreen, earlier);
        EXPECT_EQ(drop.logBytes(), earlier);
        EXPECT_EQ(drop.files.count(FileOperation::cut), 0);
        EXPECT_EQ(drop.files.count(FileOperation::write), 0);
    }
}

// --- A log on a pipe whose reader stalls -------------------------------------------------

class StalledPipeTest : public ProgramScenarioTest {
public:
    // The path under which the fake file system knows the log, shared by the constructor and
    // stalled().
    static constexpr const char* logPath = "A/DMM.PRN";

    // DMM.PRN is a pipe that takes the first block and then nothing more.
    StalledPipeTest() {
        world.files.files[logPath] = {.bytes = "", .regular = false};
        // The log's writes use up this room. When roomIn reaches 0, the next bytes have to wait,
        // and stalled() gives the tests that moment. The fixture also types the port key, so a
        // test only adds what happens from the stall on.
        world.files.roomIn[logPath] = 600;
        world.typeAhead("1");
    }
    bool stalled() const { return world.files.roomIn.at(logPath) == 0; }
};

TEST_F(StalledPipeTest, TenSecondsWithoutProgressBringTheDeviceTimeoutScreen) {
    Duration stalledAt{0};
    world.when([&] { return stalled(); }, [&] { stalledAt = world.elapsed; });
    std::vector<std::string> screen;
    Duration shownAt{0};
    world.when([&] { return world.rowText(1) == "DISK ERROR"; },
               [&] {
                   screen = rows(1, 11);
                   shownAt = world.elapsed;
                   throw ProgramEnd(143, ProgramEnd::Cause::fromOutside);
               });
    EXPECT_EQ(world.run(), 143);
    EXPECT_EQ(screen, (std::vector<std::string>{"DISK ERROR", "", "", "Device timeout", "", "",
                                                "Please correct the problem and", "press enter", "",
                                                "", " error code #  24"}));
    EXPECT_GE(shownAt - stalledAt, 9s);  // the step that found the pipe full took 1 ms
    // Ten seconds is the limit being tested, with one second of tolerance on either side for the
    // steps of the fake clock and the drawing of the screen.
    EXPECT_LE(shownAt - stalledAt, 11s);
    EXPECT_EQ(world.program.screens().diskErrorCode(), 24);
}

// A signal while the write waits ends the program at once; the log cannot be closed then,
// and the report says so without waiting for a key.
TEST_F(StalledPipeTest, ASignalDuringTheWaitEndsTheProgramAtOnceInTheReport) {
    world.terminal.inputTerminal = world.terminal.outputTerminal = true;
    Duration signalledAt{0};
    world.when([&] { return stalled(); },
               [&] {
                   signalledAt = world.elapsed;
                   throw ProgramEnd(143, ProgramEnd::Cause::fromOutside);
               });
    EXPECT_EQ(world.run(), 255);
    // Not a moment of the fake clock may pass between the signal and the end: neither the rest of
    // the ten seconds nor a second wait while the log is being closed.
    EXPECT_EQ(world.elapsed, signalledAt);
    EXPECT_EQ(world.program.screens().reportedAtOnce(), "Device timeout in ReadingLog::close");
    EXPECT_FALSE(showsSomewhere(world, "Press any key to return to system"));
    EXPECT_FALSE(world.port.isOpen());
    EXPECT_FALSE(world.program.log().isOpen());
}

// --- An input that has ended answers no screen ------------------------------------------

TEST_F(ProgramScenarioTest, InputThatEndsAtAnyPromptGoesToTheReportAndNeverToAScreen) {
    // Each case ends the input at a different prompt. The second and third do so after a failure
    // screen has come up, when the trap is armed and the end of input could be mistaken for
    // another failure of that kind.
    const struct {
        const char* name;
        std::function<void(ProgramWorld&)> plan;
        std::string report;
    } cases[] = {
        {"at the shutdown prompt",
         [](ProgramWorld& w) {
             w.when([&w] { return w.rowText(7) == "Readings taken    : 2"; },
                    [&w] { w.typeAhead("Q"); });
             w.when([&w] { return w.rowText(9) == "Press enter to exit"; },
                    [&w] { w.terminal.endOfInput = true; });
         },
         "Input past end in Console::inputLine"},
        {"at the port prompt after a restart from the serial failure screen",
         [](ProgramWorld& w) {
             w.when([&w] { return w.rowText(7) == "Readings taken    : 2"; },
                    [&w] { w.meterSilent = true; });
             w.whenRowShows(1, "Serial port failure", "\r");
             w.when([&w] { return w.rowText(15) == portPromptEnd; },
                    [&w] { w.terminal.endOfInput = true; });
         },
         "Input past end in Console::waitKey"},
        {"at the disk error screen's prompt",
         [](ProgramWorld& w) {
             w.when([&w] { return w.rowText(7) == "Readings taken    : 10"; },
                    [&w] { w.files.failNext(FileOperation::write, EIO); });
             w.when([&w] { return w.rowText(1) == "DISK ERROR"; },
                    [&w] { w.terminal.endOfInput = true; });
         },
         "Input past end in Console::inputLine"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramWorld check;
        check.typeAhead("1");
        c.plan(check);
        EXPECT_EQ(check.run(), 255);
        // An empty plan shows that the run got as far as the step that ends the input, and did not
        // fail earlier on its way there.
        EXPECT_TRUE(check.plan.empty());
        EXPECT_TRUE(showsSomewhere(check, c.report));
        // Neither failure screen may take the ended input for its own: the disk screen must not
        // have stored it as an error code, and the serial screen must not be what is left on the
        // terminal.
        EXPECT_NE(check.program.screens().diskErrorCode(), 62);
        EXPECT_NE(check.rowText(1), "Serial port failure");
        EXPECT_FALSE(check.program.log().isOpen());
    }
    // The case with the planned EIO leaves its code in the device error word; clearing it keeps it
    // from tests that do not use this fixture.
    recordDeviceError(0);
}

TEST_F(ProgramScenarioTest, ScriptedInputThatEndsAfterItsKeysRunsToTheEnd) {
    // Keys already waiting are handed out before the end of input is reported. The three cover the
    // whole run, port, stop and final Enter, so the end is never met, and a log without readings
    // has its 139 bytes.
    world.typeAhead("1q\r");
    world.terminal.endOfInput = true;
    EXPECT_EQ(world.run(), 0);
    EXPECT_EQ(world.logBytes().size(), 139U);
}

}  // namespace
}  // namespace dmm
