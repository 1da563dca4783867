// The reading log "A:DMM.PRN": the record of one run, in DMM.PRN in the drive A directory.
//
// Every byte goes through the log's PrintChannel into a 512-byte buffer, which this class is
// the sink of. Bytes leave the buffer only as whole 512-byte blocks, when a byte arrives for
// a full buffer, at a flush (before the program waits for a person) and at closing.
//
// Where the bytes of an opening are, in the order they were stored (every step keeps this):
//   written   the first bytes, in the file from its start. Of a file, all of them are on the
//             medium (synced) whenever no step is under way: each write is followed at once
//             by its data sync, so the file never grows past what is synced for longer than
//             one write and its sync. A pipe or device, whose reader has the bytes already,
//             gets its sync (a request to finish) spaced as below.
//   held      whole blocks not yet written: the last sync was less than the sync spacing
//             (250 ms) ago, or the cut before them failed.
//   buffered  the part block, under 512 bytes between statements.
// Held blocks go out in one write and its sync when the waiter's timer finds the spacing
// passed (from whatever wait the program is in), when a block fills after it, before the
// program stops for job control, and at a flush or the closing. So a power cut cannot leave
// the file ending in zeros where a neighbour's journal commit made its length durable before
// its data. Memory holds at most the blocks of 250 ms of readings (42 bytes each); after a
// crash or a power cut the file holds every block but the part block and those of the last
// 0.25 s.
//
// A write or sync that fails loses what it was to put on the medium, and nothing stored after
// it may follow it into the file (that would leave a gap): the file is brought back to what is
// synced before the failure is raised (what a full disk took is synced; anything else written
// since the last sync is cut away), and the opening writes nothing more. So after any failure
// the file is the earlier log or a start of this run's log. A failure met from a wait (the
// timer, a stop) is told by the log's next statement. Once a failure of an opening has been
// raised, its closing raises no second one: it writes what may still go out (the blocks of a
// cut that failed, once the disk is put right) and tells nothing of what fails then; the error
// screen that told the first failure comes back at the next opening if the trouble lasts.
//
// Opening leaves an earlier log untouched and marks its content for discarding: the first
// write cuts the file to length 0 before writing (only a regular file is cut; a device or a
// pipe is written as it is). A start that logs no reading record over an earlier log (a meter
// that drops after its check, a signal in the settle wait) writes nothing, so the earlier log
// stays byte for byte; its first record makes the new log the one that replaces it. Before each
// write, and at the flush and the closing, the log asks whether the file still has a name: one
// whose folder was removed fails with 76 "Path not found".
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
    // The waiter's clock spaces the syncs; syncTimer(), run by the waiter, writes held blocks.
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
    // deviceTimeout (24). The file is closed whatever fails.
    void close(RoomWait roomWait = RoomWait::upToDeviceTimeout);
    // What the timer does once the sync spacing has passed, done now: the held blocks go out
    // with their sync, and a pipe's or device's spaced sync. For the program to run before it
    // stops for job control; from a wait, so a failure is kept for the next statement to tell.
    void writeHeldBlocks();
    bool isOpen() const;

    // The path of the log file: DMM.PRN in the drive directory.
    const std::string& path() const { return path_; }
    // Bytes waiting in the buffer for the next block or the closing.
    std::size_t bufferedBytes() const { return fill_; }
    // The earlier content of the file is still to be cut away.
    bool discardPending() const { return discardPending_; }
    // Bytes of full blocks held back until their sync is due.
    std::size_t heldBytes() const { return held_.size(); }
    // Bytes of this opening in the file, and of those the ones known to be on the medium.
    std::size_t writtenBytes() const { return written_; }
    std::size_t syncedBytes() const { return synced_; }

    // For the waiter to run.
    WaitTimer& syncTimer() { return *this; }

private:
    // A file step that failed: raised inside the log, told by a statement as its failure.
    struct FailedStep {
        FileOperation operation = FileOperation::sync;
        int error = 0;
    };

    void putBytes(std::string_view bytes) override;
    void blockFull();
    bool syncMustWait() const;
    void writeHeld(RoomWait roomWait);
    void writeOut(std::string_view bytes, RoomWait roomWait);
    WriteResult writeWaitingForRoom(std::string_view bytes, RoomWait roomWait);
    void syncWritten();
    void writeWhatIsLeft(RoomWait roomWait);
    void checkName();
    void endWrites();
    void keepOnlyWhatIsSynced(bool diskFull);
    std::optional<Duration> dueAt() const override;
    void fire() override;
    void beginStatement(std::string_view operation);
    template <typename Steps>
    void asStatement(Steps steps);
    [[noreturn]] void tell(const FailedStep& failed);
    void failIfFailure(FileOperation operation, int error) const;
    bool isFailure(FileOperation operation, int error) const;
    FileErrorOutcome outcomeOf(FileOperation operation, int error) const;

    FileSystem& fileSystem_;
    Waiter& waiter_;
    std::string driveDirectory_;
    std::string path_;
    PrintChannel channel_;
    OpenFile file_;
    bool regularFile_ = false;
    // DMM.PRN held an earlier log at the opening and this start has logged no reading yet.
    bool keepsEarlierLog_ = false;
    bool discardPending_ = false;
    // The bytes of this opening (see the top of this file).
    std::size_t written_ = 0;
    std::size_t synced_ = 0;
    std::string held_;
    std::array<char, blockSize> buffer_{};
    std::size_t fill_ = 0;
    std::optional<Duration> lastSyncAt_;
    // Bytes were lost or the file has no name any more: nothing more goes to the file.
    bool writesEnded_ = false;
    bool failureTold_ = false;          // a statement of this opening has raised a failure
    std::optional<FailedStep> untold_;  // met from a wait, for the next statement to tell
    bool writeAbandoned_ = false;       // a signal ended the program while a write waited for room
    std::string_view operation_ = "ReadingLog";  // the statement in progress, for failures
};

}  // namespace dmm
