// Prints what the reading log costs: microseconds of CPU per record appended (in memory
// only, and on a real directory with its block writes and syncs), and the write calls and
// syncs of one full run of 8000 readings taken as fast as the log takes them.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "log/posix_file_system.h"
#include "log/reading_log.h"
#include "support/counting_file_system.h"
#include "support/scripted_waiter.h"

namespace {

constexpr int readingsPerRun = 8000;
const std::string reply = std::string(13, 'X') + "\r";

// Takes every call and every byte at once: what is left is the log's own work.
class NullFileSystem final : public dmm::FileSystem {
public:
    int probeDirectory(const std::string& /*path*/) override { return 0; }
    dmm::OpenResult openExisting(const std::string& /*path*/) override {
        return {.error = 0, .handle = dmm::FileHandle{3}, .regularFile = true};
    }
    int createEmpty(const std::string& /*path*/) override { return 0; }
    int lockExclusive(dmm::FileHandle /*file*/) override { return 0; }
    int checkName(dmm::FileHandle /*file*/) override { return 0; }
    int cutToLength(dmm::FileHandle /*file*/, std::size_t /*length*/) override { return 0; }
    dmm::WriteResult write(dmm::FileHandle /*file*/, std::string_view bytes) override {
        return {.written = bytes.size(), .error = 0};
    }
    int waitDescriptor(dmm::FileHandle file) const override { return static_cast<int>(file); }
    int syncData(dmm::FileHandle /*file*/) override { return 0; }
    int close(dmm::FileHandle /*file*/) override { return 0; }
};

void runOnce(dmm::ReadingLog& log) {
    log.open();
    log.writeOpeningLine("03-01-2000", "09:05:07");
    for (int count = 1; count <= readingsPerRun; ++count) {
        log.appendRecord(static_cast<float>(count), reply);
    }
    log.writeStopMark();
    log.writeReason("MAXIMUM LOOP VALUE REACHED");
    log.writeClosingLine("03-01-2000", "11:52:13");
    log.close();
}

struct Cost {
    double cpuMicrosecondsPerRecord;
    double wallMicrosecondsPerRecord;
};

// As fast as the log takes them: the syncs are spaced by the real clock.
Cost measure(dmm::FileSystem& fileSystem, const std::string& drive, int runs) {
    dmm::testing::ScriptedWaiter waiter;  // neither file system ever makes the log wait
    dmm::ReadingLog log(fileSystem, waiter, drive);
    const std::clock_t cpuStart = std::clock();
    const auto wallStart = std::chrono::steady_clock::now();
    for (int run = 0; run < runs; ++run) {
        runOnce(log);
    }
    const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const double wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double records = static_cast<double>(runs) * readingsPerRun;
    return {cpuSeconds * 1e6 / records, wallSeconds * 1e6 / records};
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "dmm-log-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string drive = pattern;

    NullFileSystem null;
    const Cost inMemory = measure(null, drive, 50);

    dmm::PosixFileSystem posix;
    dmm::testing::CountingFileSystem counting(posix);
    const Cost onDisk = measure(counting, drive, 1);
    const auto size = fs::file_size(fs::path(drive) / "DMM.PRN");

    std::printf("reading log, %d readings per run\n", readingsPerRun);
    std::printf("  in memory: %.3f us CPU per record\n", inMemory.cpuMicrosecondsPerRecord);
    std::printf("  on %s: %.3f us CPU, %.1f us wall per record\n", drive.c_str(),
                onDisk.cpuMicrosecondsPerRecord, onDisk.wallMicrosecondsPerRecord);
    std::printf("  one run: %ju bytes, %d write calls, %d syncs, %d cuts\n",
                static_cast<std::uintmax_t>(size), counting.count(dmm::FileOperation::write),
                counting.count(dmm::FileOperation::sync), counting.count(dmm::FileOperation::cut));
    fs::remove_all(drive);
    return 0;
}
