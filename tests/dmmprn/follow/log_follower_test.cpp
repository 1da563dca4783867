// Following a log: only what was added is read, and every way a new run replaces the log is
// noticed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dmmprn/follow/log_follower.h"
#include "support/fake_followed_file.h"
#include "support/log_bytes.h"

namespace dmm::prn {
namespace {

using testing::FakeFollowedFile;
using testing::LogBytes;

// Drives a LogFollower over a fake file that the tests create, append to, cut, replace or remove.
// A single update() compares the file with what the follower holds and returns one LogChange,
// while bytes(), exists() and tooLarge() give the state after that update. File changes therefore
// go unseen until the next update(), and a second one with nothing changed must return none.
constexpr std::size_t largest = std::size_t{16} * 1024;

std::string firstRun() {
    return LogBytes().opening("03-01-2000", "09:00:00").records(30).bytes();
}

// Has the same length as firstRun() and differs only in the opening time, so a replacement can be
// told from the old log by content alone.
std::string secondRun() {
    return LogBytes().opening("03-01-2000", "09:30:00").records(30).bytes();
}

TEST(LogFollower, WaitsForTheLogThenReadsWhatIsAdded) {
    FakeFollowedFile file;
    LogFollower follower(file, largest);
    EXPECT_EQ(follower.update(), LogChange::none);
    EXPECT_FALSE(follower.exists());
    file.create();
    EXPECT_EQ(follower.update(), LogChange::appeared);
    EXPECT_TRUE(follower.exists());
    // Appearing and having content are separate: an empty file already exists for the follower.
    EXPECT_EQ(follower.bytes(), "");
    const std::string run = firstRun();
    file.append(run.substr(0, 512));
    EXPECT_EQ(follower.update(), LogChange::grew);
    EXPECT_EQ(follower.bytes(), run.substr(0, 512));
    EXPECT_EQ(follower.update(), LogChange::none);
    file.append(run.substr(512, 512));
    EXPECT_EQ(follower.update(), LogChange::grew);
    EXPECT_EQ(follower.bytes(), run.substr(0, 1024));
}

TEST(LogFollower, NoticesEveryWayANewRunReplacesTheLog) {
    struct Case {
        const char* name;
        void (*replace)(FakeFollowedFile& file, const std::string& bytes);
        std::size_t newSize;
    };
    const std::vector<Case> cases = {
        // The new run's first block: shorter than the old log, then as long, then longer.
        {"cut to a shorter file", [](auto& file, const auto& bytes) { file.cutAndWrite(bytes); },
         512},
        {"cut to a file of the same size",
         [](auto& file, const auto& bytes) { file.cutAndWrite(bytes); }, 1024},
        {"cut to a longer file", [](auto& file, const auto& bytes) { file.cutAndWrite(bytes); },
         1100},
        {"another file under the name",
         [](auto& file, const auto& bytes) { file.replaceByAnotherFile(bytes); }, 1024},
    };
    // The old log holds 1024 bytes. By size alone, a new run of 1024 bytes would look unchanged
    // and one of 1100 would look like an append of 76, so both need a look at the content.
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        FakeFollowedFile file;
        file.create(firstRun().substr(0, 1024));
        LogFollower follower(file, largest);
        ASSERT_EQ(follower.update(), LogChange::appeared);
        const std::string next = secondRun().substr(0, each.newSize);
        each.replace(file, next);
        EXPECT_EQ(follower.update(), LogChange::replaced);
        EXPECT_EQ(follower.bytes(), next);
        // The replacement has become the new base for comparison, so it is reported once.
        EXPECT_EQ(follower.update(), LogChange::none);
    }
}

TEST(LogFollower, StartsOverWhenTheLogIsRemovedAndWrittenAgain) {
    FakeFollowedFile file;
    file.create(firstRun());
    LogFollower follower(file, largest);
    ASSERT_EQ(follower.update(), LogChange::appeared);
    file.remove();
    EXPECT_EQ(follower.update(), LogChange::vanished);
    EXPECT_FALSE(follower.exists());
    EXPECT_EQ(follower.bytes(), "");
    // The loss is reported once, and the log that comes back counts as appeared, not replaced,
    // because nothing is held to compare it with.
    EXPECT_EQ(follower.update(), LogChange::none);
    file.create(secondRun());
    EXPECT_EQ(follower.update(), LogChange::appeared);
    EXPECT_EQ(follower.bytes(), secondRun());
}

TEST(LogFollower, ReadsNoMoreThanALogCanHold) {
    FakeFollowedFile file;
    file.create(std::string(100, 'x'));
    // The limit of 64 is below the 100 bytes in the file: the first 64 are kept and tooLarge() is
    // set. The later cut to 60 bytes fits, which must clear the flag.
    LogFollower follower(file, 64);
    follower.update();
    EXPECT_TRUE(follower.tooLarge());
    EXPECT_EQ(follower.bytes().size(), 64U);
    file.cutAndWrite(firstRun().substr(0, 60));
    EXPECT_EQ(follower.update(), LogChange::replaced);
    EXPECT_FALSE(follower.tooLarge());
}

TEST(LogFollower, PassesOnAFileThatCannotBeRead) {
    FakeFollowedFile file;
    file.create(firstRun());
    // The file exists but reading fails, which must surface as an exception and not pass for a
    // missing or unchanged log.
    file.readable = false;
    LogFollower follower(file, largest);
    EXPECT_THROW(follower.update(), FollowTrouble);
}

}  // namespace
}  // namespace dmm::prn
