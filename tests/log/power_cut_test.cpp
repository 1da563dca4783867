// Power cuts after every file-system call of a short run, on a file system that keeps apart
// what is written and what is synced (as embedded databases test their crash safety with a
// file layer that drops unsynced writes).
//
// After each call the medium may hold the file as its last data sync left it, or at its
// written length with the unsynced bytes as zeros (another program's journal commit made the
// length durable). Either must be the earlier log, or a byte-exact start of the run's log in
// whole blocks, or the whole log; and it must hold every block that was full more than the
// sync spacing before the cut. The one window no file system call can close is the one
// between a write and its own sync: right after a write, that write's bytes may be zeros.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "log/reading_log.h"
#include "support/fake_file_system.h"
#include "support/scripted_waiter.h"

namespace dmm {
namespace {

using namespace std::chrono_literals;
using testing::FakeFileSystem;
using testing::ScriptedWaiter;

constexpr const char* drive = "/a";
constexpr const char* logPath = "/a/DMM.PRN";
const std::string reply = "DC  +1.2345 V\r";
constexpr std::size_t openingBytes = 57;
constexpr std::size_t recordBytes = 42;

// What one power cut found.
struct Cut {
    Duration at;
    FakeFileSystem::Call after;
    std::vector<std::string> views;
};

struct RunShape {
    const char* name;
    Duration spacing;  // between readings
    int readings;
    std::string earlier;  // the log of an earlier start; empty: none
};

void PrintTo(const RunShape& shape, std::ostream* out) {
    *out << shape.name;
}

// The bytes up to the last block that a log of `readings` records has filled and left.
std::size_t bytesInLeftBlocks(int readings) {
    const std::size_t stored = openingBytes + recordBytes * static_cast<std::size_t>(readings);
    return (stored - 1) / ReadingLog::blockSize * ReadingLog::blockSize;
}

bool allZeros(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char byte) { return byte == '\0'; });
}

class PowerCutTest : public ::testing::TestWithParam<RunShape> {
protected:
    PowerCutTest() {
        fileSystem_.directories.insert(drive);
        if (!GetParam().earlier.empty()) {
            fileSystem_.files[logPath].bytes = GetParam().earlier;
        }
        fileSystem_.afterCall = [this](const FakeFileSystem::Call& call) {
            cuts_.push_back({waiter_.now(), call, fileSystem_.powerCutViews(logPath)});
        };
    }

    // Opening, readings one `spacing` apart (the waits between them run the log's timer, as
    // the reply reads do), the end of the run, the flush before the shutdown prompt, the close.
    void run() {
        log_.open();
        log_.writeOpeningLine("03-01-2000", "09:05:07");
        for (int count = 1; count <= GetParam().readings; ++count) {
            waiter_.pause(GetParam().spacing);
            log_.appendRecord(static_cast<float>(count), reply);
            countedAt_.push_back(waiter_.now());
        }
        log_.writeStopMark();
        log_.writeReason("USER ABORTED OPERATION");
        log_.writeClosingLine("03-01-2000", "09:06:41");
        log_.flush();
        flushedViews_ = fileSystem_.powerCutViews(logPath);
        log_.close();
    }

    // The bytes every view must hold at `at`: the blocks full by the sync spacing before.
    std::size_t mustHold(Duration at) const {
        int counted = 0;
        while (counted < static_cast<int>(countedAt_.size()) &&
               countedAt_[static_cast<std::size_t>(counted)] + ReadingLog::syncSpacing < at) {
            ++counted;
        }
        return counted == 0 ? 0 : bytesInLeftBlocks(counted);
    }

    // Empty when `view` is a state the medium may be left in; else what is wrong with it.
    std::string problemOf(const std::string& view, const Cut& cut, const std::string& whole) {
        if (!GetParam().earlier.empty() && view == GetParam().earlier) {
            return {};
        }
        std::size_t checked = view.size();
        if (cut.after.operation == FileOperation::write && cut.after.size <= view.size() &&
            allZeros(std::string_view(view).substr(view.size() - cut.after.size))) {
            checked -= cut.after.size;  // the write's own sync is the next call
        }
        if (view.size() > whole.size() || whole.compare(0, checked, view, 0, checked) != 0) {
            const auto differs = std::mismatch(view.begin(), view.end(), whole.begin()).first;
            if (allZeros(std::string_view(differs, view.end()))) {
                return "ends in " + std::to_string(view.end() - differs) + " zero bytes";
            }
            return "not the earlier log nor a start of the run's log";
        }
        if (view.size() != whole.size() && view.size() % ReadingLog::blockSize != 0) {
            return "a torn block";
        }
        if (checked < mustHold(cut.at)) {
            return "lost " + std::to_string(mustHold(cut.at) - checked) + " bytes of full blocks";
        }
        return {};
    }

    FakeFileSystem fileSystem_;
    ScriptedWaiter waiter_;
    ReadingLog log_{fileSystem_, waiter_, drive};
    WaitHold syncs_ = waiter_.runWhileHeld(log_.syncTimer());  // as the program runs it
    std::vector<Cut> cuts_;
    std::vector<Duration> countedAt_;
    std::vector<std::string> flushedViews_;
};

TEST_P(PowerCutTest, EveryCallLeavesTheEarlierLogOrWholeBlocksOfTheNewOne) {
    run();
    const std::string& whole = fileSystem_.bytesOf(logPath);
    ASSERT_FALSE(cuts_.empty());
    for (std::size_t index = 0; index < cuts_.size(); ++index) {
        const Cut& cut = cuts_[index];
        for (const std::string& view : cut.views) {
            const std::string problem = problemOf(view, cut, whole);
            EXPECT_EQ(problem, "") << "cut after call " << index << " (operation "
                                   << static_cast<int>(cut.after.operation) << ") at "
                                   << std::chrono::duration<double, std::milli>(cut.at).count()
                                   << " ms: " << view.size() << " bytes";
        }
    }
    // Before the prompt waits for a person, the whole log is on the medium either way.
    EXPECT_EQ(flushedViews_, (std::vector<std::string>{whole, whole}));
}

// Of the runs, one over an earlier log and one that logged no reading over it.
INSTANTIATE_TEST_SUITE_P(
    Runs, PowerCutTest,
    ::testing::Values(RunShape{"AtTheLineRate", 133ms, 40, ""},
                      RunShape{"AFastMeter", 1ms, 120, ""},
                      RunShape{"AFastMeterOverAnEarlierLog", 2ms, 120, std::string(1600, 'Z')},
                      RunShape{"NoReadingOverAnEarlierLog", 1ms, 0, std::string(1600, 'Z')}),
    [](const ::testing::TestParamInfo<RunShape>& shape) { return std::string(shape.param.name); });

}  // namespace
}  // namespace dmm
