#include "log/reading_log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "fault/failure.h"
#include "scope/on_scope_exit.h"

namespace dmm {
namespace {

constexpr std::string_view fileName = "DMM.PRN";
constexpr std::string_view carriageReturn = "\r";

std::string pathInDirectory(const std::string& directory) {
    if (directory.empty()) {
        return std::string(fileName);
    }
    std::string path = directory;
    if (path.back() != '/') {
        path += '/';
    }
    path += fileName;
    return path;
}

bool hasNoRoom(const WriteResult& result) {
    return result.error == EAGAIN;  // EWOULDBLOCK is the same number here
}

}  // namespace

ReadingLog::ReadingLog(FileSystem& fileSystem, Waiter& waiter, std::string driveDirectory)
    : fileSystem_(fileSystem),
      waiter_(waiter),
      driveDirectory_(std::move(driveDirectory)),
      path_(pathInDirectory(driveDirectory_)),
      channel_(static_cast<ByteSink&>(*this)) {}

ReadingLog::~ReadingLog() {
    try {
        close();
    } catch (...) {
        // Nothing is left to tell: the file is closed and the failure has no one to go to.
    }
}

bool ReadingLog::isOpen() const {
    return file_.isOpen();
}

void ReadingLog::open() {
    operation_ = "ReadingLog::open";
    if (isOpen()) {
        raiseFailure(FailureKind::fileAlreadyOpen, operation_);
    }
    asStatement([this] {
        failIfFailure(FileOperation::findDrive, fileSystem_.probeDirectory(driveDirectory_));
        OpenResult opened = fileSystem_.openExisting(path_);
        if (opened.error == ENOENT) {
            failIfFailure(FileOperation::create, fileSystem_.createEmpty(path_));
            opened = fileSystem_.openExisting(path_);
        }
        failIfFailure(FileOperation::open, opened.error);
        OpenFile file(fileSystem_, opened.handle);
        failIfFailure(FileOperation::lock, fileSystem_.lockExclusive(file.handle()));

        file_ = std::move(file);
        regularFile_ = opened.regularFile;
        keepsEarlierLog_ = opened.regularFile && opened.size > 0;
    });
    discardPending_ = true;
    written_ = 0;
    synced_ = 0;
    held_.clear();
    fill_ = 0;
    writesEnded_ = false;
    failureTold_ = false;
    untold_.reset();
    writeAbandoned_ = false;
    channel_.resetPosition();
}

void ReadingLog::writeOpeningLine(std::string_view dateText, std::string_view startTimeText) {
    beginStatement("ReadingLog::writeOpeningLine");
    channel_.printText("", Separator::comma);
    channel_.printText(dateText, Separator::comma);
    channel_.printText(startTimeText, Separator::comma);
    channel_.printText(carriageReturn, Separator::comma);
}

void ReadingLog::appendRecord(float readingCount, std::string_view replyText) {
    beginStatement("ReadingLog::appendRecord");
    keepsEarlierLog_ = false;  // a run with a reading: its log is the one to keep
    channel_.printSingle(readingCount, Separator::comma);
    channel_.printText(replyText, Separator::comma);
}

void ReadingLog::writeStopMark() {
    beginStatement("ReadingLog::writeStopMark");
    channel_.printText(carriageReturn, Separator::comma);
}

void ReadingLog::writeReason(std::string_view reason) {
    beginStatement("ReadingLog::writeReason");
    channel_.printText(reason, Separator::comma);
}

void ReadingLog::writeClosingLine(std::string_view dateText, std::string_view timeText) {
    beginStatement("ReadingLog::writeClosingLine");
    channel_.printText(carriageReturn, Separator::comma);
    channel_.printText(dateText, Separator::comma);
    channel_.printText(timeText, Separator::lineEnd);
}

void ReadingLog::flush() {
    beginStatement("ReadingLog::flush");
    asStatement([this] { writeWhatIsLeft(RoomWait::upToDeviceTimeout); });
}

// After a failure that a statement has told, the closing only releases the file, whatever
// else fails: the trouble has had its screen.
void ReadingLog::close(RoomWait roomWait) {
    if (!isOpen()) {
        return;
    }
    operation_ = "ReadingLog::close";
    const bool quiet = failureTold_;
    const OnScopeExit release([this] { static_cast<void>(file_.close()); });
    try {
        asStatement([&] {
            if (std::exchange(writeAbandoned_, false)) {
                endWrites();
                failIfFailure(FileOperation::write, ETIMEDOUT);  // the block never went out
            }
            if (untold_) {
                throw *std::exchange(untold_, std::nullopt);
            }
            writeWhatIsLeft(roomWait);
            failIfFailure(FileOperation::close, file_.close());
        });
    } catch (const Failure&) {
        if (!quiet) {
            throw;
        }
    }
}

void ReadingLog::writeHeldBlocks() {
    if (!dueAt()) {
        return;
    }
    try {
        writeHeld(RoomWait::none);
        if (written_ > synced_) {
            syncWritten();
        }
    } catch (const FailedStep& failed) {
        untold_ = failed;
    }
}

// A write on a closed log would buffer bytes that can never reach the disk; the main
// sequence never does it, and if it did the bytes are refused as on a closed file number.
void ReadingLog::beginStatement(std::string_view operation) {
    operation_ = operation;
    if (!isOpen()) {
        raiseFailure(FailureKind::badFileNameOrNumber, operation_);
    }
    if (untold_) {
        tell(*std::exchange(untold_, std::nullopt));
    }
}

// Runs file steps for the statement in progress: a step that fails is its failure.
template <typename Steps>
void ReadingLog::asStatement(Steps steps) {
    try {
        steps();
    } catch (const FailedStep& failed) {
        tell(failed);
    }
}

// A full disk closes the log before the failure goes out; a critical device error is
// recorded first.
void ReadingLog::tell(const FailedStep& failed) {
    const FileErrorOutcome outcome = outcomeOf(failed.operation, failed.error);
    if (isOpen()) {
        failureTold_ = true;
    }
    if (outcome.action == FileErrorOutcome::Action::criticalDeviceError) {
        raiseCriticalDeviceError(outcome.deviceErrorCode, operation_);
    }
    if (outcome.kind == FailureKind::diskFull) {
        static_cast<void>(file_.close());
    }
    raiseFailure(outcome.kind, operation_);
}

void ReadingLog::putBytes(std::string_view bytes) {
    while (!bytes.empty()) {
        if (fill_ == blockSize) {
            blockFull();
        }
        const std::size_t taken = std::min(bytes.size(), blockSize - fill_);
        std::memcpy(buffer_.data() + fill_, bytes.data(), taken);
        fill_ += taken;
        bytes.remove_prefix(taken);
    }
}

// The full block joins the held ones; they go out now unless a file's sync must wait.
void ReadingLog::blockFull() {
    held_.append(buffer_.data(), fill_);
    fill_ = 0;
    if (writesEnded_) {
        held_.clear();  // nothing can follow the bytes that were lost
        return;
    }
    if (regularFile_ && syncMustWait()) {
        return;
    }
    asStatement([this] {
        writeHeld(RoomWait::upToDeviceTimeout);
        if (written_ > synced_ && !syncMustWait()) {
            syncWritten();
        }
    });
}

bool ReadingLog::syncMustWait() const {
    return lastSyncAt_ && waiter_.now() - *lastSyncAt_ < syncSpacing;
}

// The held blocks in one write, after the name check and a pending cut; a file's sync follows
// at once. Nothing of a start that has logged no reading replaces an earlier log.
void ReadingLog::writeHeld(RoomWait roomWait) {
    checkName();
    if (held_.empty()) {
        return;
    }
    if (discardPending_) {
        if (regularFile_) {
            failIfFailure(FileOperation::cut, fileSystem_.cutToLength(file_.handle(), 0));
        }
        discardPending_ = false;
    }
    const std::string bytes = std::exchange(held_, {});
    writeOut(bytes, roomWait);
    if (regularFile_) {
        syncWritten();
    }
}

// The part block joins the held blocks as a last write, with its sync (or the sync that a
// spaced write of a pipe or device still waits for).
void ReadingLog::writeWhatIsLeft(RoomWait roomWait) {
    if (keepsEarlierLog_ || writesEnded_) {
        return;
    }
    held_.append(buffer_.data(), fill_);
    fill_ = 0;
    writeHeld(roomWait);
    if (written_ > synced_) {
        syncWritten();
    }
}

void ReadingLog::writeOut(std::string_view bytes, RoomWait roomWait) {
    writeAbandoned_ = true;  // stays set when a signal ends the program during the wait
    const WriteResult result = writeWaitingForRoom(bytes, roomWait);
    writeAbandoned_ = false;
    written_ += result.written;
    if (result.error == 0 && result.written == bytes.size()) {
        return;
    }
    const int error = result.error != 0 ? result.error : ENOSPC;  // the file took no more
    endWrites();
    keepOnlyWhatIsSynced(outcomeOf(FileOperation::write, error).kind == FailureKind::diskFull);
    failIfFailure(FileOperation::write, error);
}

void ReadingLog::syncWritten() {
    lastSyncAt_ = waiter_.now();
    const int error = fileSystem_.syncData(file_.handle());
    if (!isFailure(FileOperation::sync, error)) {
        synced_ = written_;
        return;
    }
    endWrites();
    keepOnlyWhatIsSynced(false);
    failIfFailure(FileOperation::sync, error);
}

// Bytes were lost: what is held or buffered could only follow them with a gap.
void ReadingLog::endWrites() {
    writesEnded_ = true;
    held_.clear();
    fill_ = 0;
}

// After a failed write or sync, brings a file back to what is on the medium before the
// failure is told: the bytes a full disk took are synced, anything else written since the
// last sync is cut away. What fails here is not told; the failure that led here is.
void ReadingLog::keepOnlyWhatIsSynced(bool diskFull) {
    if (!regularFile_ || written_ == synced_) {
        return;
    }
    const FileHandle file = file_.handle();
    if (diskFull && fileSystem_.syncData(file) == 0) {
        synced_ = written_;
        return;
    }
    if (fileSystem_.cutToLength(file, synced_) == 0) {
        written_ = synced_;
        static_cast<void>(fileSystem_.syncData(file));  // makes the shorter length durable
    }
}

// A file whose last name is gone (drive A's folder removed, say) takes bytes that reach
// nothing: what is held for it is dropped, and the statement fails with 76 "Path not found".
// A file that was renamed or moved still has a name and goes on. A pipe or device is not
// asked: its bytes go to its reader, named or not.
void ReadingLog::checkName() {
    if (!regularFile_) {
        return;
    }
    const int error = fileSystem_.checkName(file_.handle());
    if (error == ENOENT) {
        endWrites();
    }
    failIfFailure(FileOperation::checkName, error);
}

// While a failure waits to be told, or after one was, the timer leaves the file alone: the
// statement or the closing that comes next decides.
std::optional<Duration> ReadingLog::dueAt() const {
    if (!isOpen() || untold_ || writesEnded_ || failureTold_) {
        return std::nullopt;
    }
    if (held_.empty() && written_ == synced_) {
        return std::nullopt;
    }
    return lastSyncAt_ ? *lastSyncAt_ + syncSpacing : Duration::zero();
}

void ReadingLog::fire() {
    writeHeldBlocks();
}

// Writes all of `bytes`, waiting for room in a pipe or device through the waiter. A file that
// takes nothing for the device timeout, or at once with RoomWait::none, reports ETIMEDOUT.
WriteResult ReadingLog::writeWaitingForRoom(std::string_view bytes, RoomWait roomWait) {
    WriteResult last = fileSystem_.write(file_.handle(), bytes);
    std::size_t written = last.written;
    while (hasNoRoom(last)) {
        if (roomWait == RoomWait::none) {
            return {.written = written, .error = ETIMEDOUT};
        }
        const bool progressed = waiter_.waitForRoom(
            fileSystem_.waitDescriptor(file_.handle()),
            [&] {
                last = fileSystem_.write(file_.handle(), bytes.substr(written));
                written += last.written;
                return last.written > 0 || !hasNoRoom(last);
            },
            deviceTimeout);
        if (!progressed) {
            return {.written = written, .error = ETIMEDOUT};
        }
    }
    return {.written = written, .error = last.error};
}

FileErrorOutcome ReadingLog::outcomeOf(FileOperation operation, int error) const {
    return fileErrorOutcome(operation, error,
                            regularFile_ ? FileKind::regular : FileKind::pipeOrDevice);
}

bool ReadingLog::isFailure(FileOperation operation, int error) const {
    return error != 0 &&
           outcomeOf(operation, error).action != FileErrorOutcome::Action::notAFailure;
}

void ReadingLog::failIfFailure(FileOperation operation, int error) const {
    if (isFailure(operation, error)) {
        throw FailedStep{.operation = operation, .error = error};
    }
}

}  // namespace dmm
