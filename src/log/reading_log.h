// The reading log "A:DMM.PRN": the record of one run, in DMM.PRN in the drive A directory.
//
// Every byte goes through the log's PrintChannel into a 512-byte buffer, which this class is
// the sink of. Bytes leave the buffer only as whole 512-byte blocks, when a byte arrives for
// a full buffer, at a flush (before the program waits for a person) and at closing.
//
// Each write is followed at once by a data sync. Syncs are spaced by 250 ms: a block that
// fills sooner after the last sync stays in memory, with any that follow it, until the
// waiter's timer finds the 250 ms passed (from whatever wait the program is in), a block fills
// after them, or a flush or the closing comes; then they go out in one write and its sync. So
// the file never grows past what is synced for longer than one write and its sync, and a power
// cut cannot leave it ending in zeros where a neighbour's journal commit made its length
// durable before its data. Memory holds at most the blocks of 250 ms of readings (42 bytes
// each). After a crash or a power cut the file holds every block but the part block and those
// of the last 0.25 s. A failure of the timer's write or sync is told by the log's next
// statement. A pipe or device is written as its blocks fill, its sync (a request to finish)
// spaced the same way.
//
// Opening leaves an earlier log untouched and marks its content for discarding: the first
// write cuts the file to length 0 before writing (only a regular file is cut; a device or a
// pipe is written as it is). A start that logs no reading record over an earlier log (a meter
// that drops after its check, a signal in the settle wait) writes nothing, so the earlier log
// stays byte for byte; its first record makes the new log the one that replaces it. Before each
// write, and at the flush and the closing, the log asks whether the file still has a name: one
// whose folder was removed fails with 76 "Path not found", and its closing then gives it up
// without a write.
//
// A pipe or device without room is waited for through the waiter, so that keys, meter
// characters and signals are served meanwhile; one that takes nothing for 10 s fails with
// deviceTimeout (24). The open file is locked, so a second logger on the same drive A meets
// "Permission denied". Every failing file call is mapped by the one errno table
// (file_errors.h); the log owns the open file and the buffer.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/print_channel.h"
#include "log/file_errors.h"
#include "log/file_system.h"
#include "wait/waiter.h"

namespace dmm {

// Whether a write may wait for room in a pipe or device: up to the device timeout, or not at
// all (the program is ending from outside and must not linger).
enum class RoomWait : std::uint8_t { upToDeviceTimeout, none };

class ReadingLog final : private ByteSink, private WaitTimer {
public:
    static constexpr std::size_t blockSize = 512;
    // A pipe or device that takes no byte for this long fails the write.
    static constexpr std::chrono::seconds deviceTimeout{10};
    // The shortest time between two data syncs while blocks are written.
    static constexpr std::chrono::milliseconds syncSpacing{250};

    // The log is the file DMM.PRN in `driveDirectory`, the directory that stands for drive A.
    // The waiter's clock spaces the syncs; syncTimer(), run by the waiter, does a deferred one.
    ReadingLog(FileSystem& fileSystem, Waiter& waiter, std::string driveDirectory);
    ~ReadingLog();  // closes as by close(), swallowing a failure
    ReadingLog(const ReadingLog&) = delete;
    ReadingLog& operator=(const ReadingLog&) = delete;

    void open();
    void writeOpeningLine(std::string_view dateText, std::string_view startTimeText);
    void appendRecord(float readingCount, std::string_view replyText);
    void writeStopMark();
    void writeReason(std::string_view reason);
    void writeClosingLine(std::string_view dateText, std::string_view timeText);
    // Writes and syncs what the buffer holds, so that the file is complete on disk while the
    // program waits for a person; a close afterwards has nothing left to write.
    void flush();
    // Writes what the buffer holds and closes. After a write that a signal abandoned, or with
    // RoomWait::none and a pipe or device without room, it closes at once and raises
    // deviceTimeout (24).
    void close(RoomWait roomWait = RoomWait::upToDeviceTimeout);
    bool isOpen() const;

    // The path of the log file: DMM.PRN in the drive directory.
    const std::string& path() const { return path_; }
    // Bytes waiting in the buffer for the next block or the closing.
    std::size_t bufferedBytes() const { return fill_; }
    // The earlier content of the file is still to be cut away.
    bool discardPending() const { return discardPending_; }
    // Bytes of full blocks held back until their sync is due.
    std::size_t heldBytes() const { return heldBlocks_.size(); }
    // A block of a pipe or device has been written whose data sync is still to come.
    bool syncPending() const { return syncPending_; }

    // For the waiter to run.
    WaitTimer& syncTimer() { return *this; }

private:
    enum class Sync : std::uint8_t { whenSpaced, atOnce };
    // What a write takes out: the held blocks only (the part block stays), or the part block too.
    enum class Outgoing : std::uint8_t { heldBlocks, heldBlocksAndPartBlock };
    // A file-system step that failed in the timer, for the next statement to tell.
    struct FileStep {
        FileOperation operation = FileOperation::sync;
        int error = 0;
    };
    struct DeferredStep {};  // unwinds the timer's work to fire()

    void putBytes(std::string_view bytes) override;
    void blockFull();
    bool syncMustWait() const;
    void writeBlocks(Outgoing outgoing, Sync sync, RoomWait roomWait = RoomWait::upToDeviceTimeout);
    WriteResult writeWaitingForRoom(std::string_view bytes, RoomWait roomWait);
    void writeAndSyncWhatIsLeft(RoomWait roomWait);
    void syncNow();
    std::optional<Duration> dueAt() const override;
    void fire() override;
    void tellDeferredStep();
    void checkName();
    void beginStatement(std::string_view operation);
    void check(FileOperation operation, int error);
    void closeFile();

    FileSystem& fileSystem_;
    Waiter& waiter_;
    std::string driveDirectory_;
    std::string path_;
    PrintChannel channel_;
    OpenFile file_;
    bool regularFile_ = false;
    // DMM.PRN held an earlier log at the opening and this start has logged no reading yet.
    bool keepsEarlierLog_ = false;
    bool lostName_ = false;  // the file has no name any more, and a statement has told it
    bool discardPending_ = false;
    bool writeAbandoned_ = false;  // a signal ended the program while a write waited for room
    bool syncPending_ = false;     // of a pipe or device: a block written, its sync to come
    bool inTimer_ = false;
    std::optional<Duration> lastSyncAt_;
    FileStep deferred_;  // of the timer, told by the next statement
    std::size_t fill_ = 0;
    std::array<char, blockSize> buffer_{};
    // A file's full blocks whose sync must wait (the rule: see the top of this file).
    std::string heldBlocks_;
    std::string_view operation_ = "ReadingLog";  // the statement in progress, for failures
};

}  // namespace dmm
