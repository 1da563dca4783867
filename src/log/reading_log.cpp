#include "log/reading_log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "fault/failure.h"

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
    check(FileOperation::findDrive, fileSystem_.probeDirectory(driveDirectory_));
    OpenResult opened = fileSystem_.openExisting(path_);
    if (opened.error == ENOENT) {
        check(FileOperation::create, fileSystem_.createEmpty(path_));
        opened = fileSystem_.openExisting(path_);
    }
    check(FileOperation::open, opened.error);
    OpenFile file(fileSystem_, opened.handle);
    check(FileOperation::lock, fileSystem_.lockExclusive(file.handle()));

    file_ = std::move(file);
    regularFile_ = opened.regularFile;
    discardPending_ = true;
    syncPending_ = false;
    deferredSyncError_ = 0;
    fill_ = 0;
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
    writeAndSyncWhatIsLeft(RoomWait::upToDeviceTimeout);
}

// Only bytes put into the buffer make a write: a log that never took any (a start ended
// during the settle wait) leaves the earlier file uncut, and one that was flushed has
// nothing left.
void ReadingLog::close(RoomWait roomWait) {
    if (!isOpen()) {
        return;
    }
    operation_ = "ReadingLog::close";
    try {
        if (std::exchange(writeAbandoned_, false)) {
            check(FileOperation::write, ETIMEDOUT);  // the block in flight never went out
        }
        check(FileOperation::sync, std::exchange(deferredSyncError_, 0));
        writeAndSyncWhatIsLeft(roomWait);
    } catch (...) {
        static_cast<void>(file_.close());  // closed all the same; the first failure is told
        throw;
    }
    closeFile();
}

// A write on a closed log would buffer bytes that can never reach the disk; the main
// sequence never does it, and if it did the bytes are refused as on a closed file number.
void ReadingLog::beginStatement(std::string_view operation) {
    operation_ = operation;
    if (!isOpen()) {
        raiseFailure(FailureKind::badFileNameOrNumber, operation_);
    }
    check(FileOperation::sync, std::exchange(deferredSyncError_, 0));
}

void ReadingLog::putBytes(std::string_view bytes) {
    while (!bytes.empty()) {
        if (fill_ == blockSize) {
            writeBlock(Sync::whenSpaced);
        }
        const std::size_t taken = std::min(bytes.size(), blockSize - fill_);
        std::memcpy(buffer_.data() + fill_, bytes.data(), taken);
        fill_ += taken;
        bytes.remove_prefix(taken);
    }
}

void ReadingLog::writeBlock(Sync sync, RoomWait roomWait) {
    if (discardPending_) {
        if (regularFile_) {
            check(FileOperation::cut, fileSystem_.cutToEmpty(file_.handle()));
        }
        discardPending_ = false;
    }
    const std::size_t count = std::exchange(fill_, 0);
    if (count > 0) {
        writeAbandoned_ = true;  // stays set when a signal ends the program during the wait
        const WriteResult written =
            writeWaitingForRoom(std::string_view(buffer_.data(), count), roomWait);
        writeAbandoned_ = false;
        if (written.error != 0) {
            check(FileOperation::write, written.error);
        } else if (written.written < count) {
            check(FileOperation::write, ENOSPC);  // the file took no more: the disk is full
        }
    }
    if (sync == Sync::whenSpaced && lastSyncAt_ && waiter_.now() - *lastSyncAt_ < syncSpacing) {
        syncPending_ = true;  // the timer runs it when the spacing has passed
        return;
    }
    syncNow();
}

// The buffer's bytes as a last block, or the sync that a spaced block still waits for.
void ReadingLog::writeAndSyncWhatIsLeft(RoomWait roomWait) {
    if (fill_ > 0) {
        writeBlock(Sync::atOnce, roomWait);
    } else if (syncPending_) {
        syncNow();
    }
}

void ReadingLog::syncNow() {
    syncData();
    check(FileOperation::sync, std::exchange(deferredSyncError_, 0));
}

// Keeps the result for the statement that wrote the block, or the next one, to tell.
void ReadingLog::syncData() {
    syncPending_ = false;
    lastSyncAt_ = waiter_.now();
    deferredSyncError_ = fileSystem_.syncData(file_.handle());
}

std::optional<Duration> ReadingLog::dueAt() const {
    if (!syncPending_ || !lastSyncAt_ || !isOpen()) {
        return std::nullopt;
    }
    return *lastSyncAt_ + syncSpacing;
}

// From a wait: no failure may leave here, whatever error screen is armed at the time.
void ReadingLog::fire() {
    if (syncPending_ && isOpen()) {
        syncData();
    }
    syncPending_ = false;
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

void ReadingLog::closeFile() {
    check(FileOperation::close, file_.close());
}

// Raises the failure that `error` means for `operation`, if any. A full disk closes the log
// before the failure goes out; a critical device error is recorded first.
void ReadingLog::check(FileOperation operation, int error) {
    if (error == 0) {
        return;
    }
    const FileErrorOutcome outcome = fileErrorOutcome(
        operation, error, regularFile_ ? FileKind::regular : FileKind::pipeOrDevice);
    switch (outcome.action) {
        case FileErrorOutcome::Action::notAFailure:
            return;
        case FileErrorOutcome::Action::criticalDeviceError:
            raiseCriticalDeviceError(outcome.deviceErrorCode, operation_);
        case FileErrorOutcome::Action::failure:
            if (outcome.kind == FailureKind::diskFull) {
                static_cast<void>(file_.close());
            }
            raiseFailure(outcome.kind, operation_);
    }
}

}  // namespace dmm
