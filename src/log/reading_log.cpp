#include "log/reading_log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "fault/failure.h"
#include "wait/scope_exit.h"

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
    keepsEarlierLog_ = opened.regularFile && opened.size > 0;
    lostName_ = false;
    discardPending_ = true;
    syncPending_ = false;
    deferred_ = {};
    heldBlocks_.clear();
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
    writeAndSyncWhatIsLeft(RoomWait::upToDeviceTimeout);
}

// A log that has logged no reading over an earlier one writes nothing, and one that was
// flushed has nothing left. A file that has lost its name, once told, is given up: nothing
// can reach it.
void ReadingLog::close(RoomWait roomWait) {
    if (!isOpen()) {
        return;
    }
    operation_ = "ReadingLog::close";
    if (lostName_) {
        static_cast<void>(file_.close());
        return;
    }
    try {
        if (std::exchange(writeAbandoned_, false)) {
            check(FileOperation::write, ETIMEDOUT);  // the block in flight never went out
        }
        tellDeferredStep();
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
    tellDeferredStep();
}

void ReadingLog::tellDeferredStep() {
    const FileStep step = std::exchange(deferred_, {});
    check(step.operation, step.error);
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

void ReadingLog::blockFull() {
    if (regularFile_ && syncMustWait()) {
        heldBlocks_.append(buffer_.data(), fill_);
        fill_ = 0;
        return;
    }
    writeBlocks(Outgoing::heldBlocksAndPartBlock, Sync::whenSpaced);
}

bool ReadingLog::syncMustWait() const {
    return lastSyncAt_ && waiter_.now() - *lastSyncAt_ < syncSpacing;
}

// Writes the held blocks (and with heldBlocksAndPartBlock the buffer after them) in one write,
// then syncs. On a pipe or device a spaced sync may still wait: there it only asks the device
// to finish, the bytes being its reader's already.
void ReadingLog::writeBlocks(Outgoing outgoing, Sync sync, RoomWait roomWait) {
    checkName();
    if (discardPending_) {
        if (regularFile_) {
            check(FileOperation::cut, fileSystem_.cutToEmpty(file_.handle()));
        }
        discardPending_ = false;
    }
    std::string held = std::exchange(heldBlocks_, {});
    std::string_view bytes = held;
    if (outgoing == Outgoing::heldBlocksAndPartBlock) {
        const std::size_t count = std::exchange(fill_, 0);
        bytes = std::string_view(buffer_.data(), count);
        if (!held.empty()) {
            held.append(bytes);
            bytes = held;
        }
    }
    if (!bytes.empty()) {
        writeAbandoned_ = true;  // stays set when a signal ends the program during the wait
        const WriteResult written = writeWaitingForRoom(bytes, roomWait);
        writeAbandoned_ = false;
        if (written.error != 0) {
            check(FileOperation::write, written.error);
        } else if (written.written < bytes.size()) {
            check(FileOperation::write, ENOSPC);  // the file took no more: the disk is full
        }
    }
    if (sync == Sync::whenSpaced && syncMustWait()) {
        syncPending_ = true;  // the timer runs it when the spacing has passed
        return;
    }
    syncNow();
}

// The held blocks and the buffer as a last write, or the sync that a spaced block of a pipe
// or device still waits for. Nothing of a start that has logged no reading replaces an
// earlier log, not even its opening line.
void ReadingLog::writeAndSyncWhatIsLeft(RoomWait roomWait) {
    if (keepsEarlierLog_) {
        return;
    }
    if (fill_ > 0 || !heldBlocks_.empty()) {
        writeBlocks(Outgoing::heldBlocksAndPartBlock, Sync::atOnce, roomWait);
        return;
    }
    checkName();
    if (syncPending_) {
        syncNow();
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
        heldBlocks_.clear();
        fill_ = 0;
    }
    check(FileOperation::checkName, error);
}

void ReadingLog::syncNow() {
    syncPending_ = false;
    lastSyncAt_ = waiter_.now();
    check(FileOperation::sync, fileSystem_.syncData(file_.handle()));
}

std::optional<Duration> ReadingLog::dueAt() const {
    if (!isOpen() || !lastSyncAt_ || deferred_.error != 0) {
        return std::nullopt;  // a failure of the timer is told by the next statement first
    }
    if (heldBlocks_.empty() && !syncPending_) {
        return std::nullopt;
    }
    return *lastSyncAt_ + syncSpacing;
}

// From a wait: no failure may leave here, whatever error screen is armed at the time. The
// step that failed is kept for the next statement of the log to tell. Only a regular file
// holds blocks, and it never waits for room.
void ReadingLog::fire() {
    if (!isOpen() || deferred_.error != 0) {
        return;
    }
    inTimer_ = true;
    const OnScopeExit leaveTimer([this] { inTimer_ = false; });
    try {
        if (!heldBlocks_.empty()) {
            writeBlocks(Outgoing::heldBlocks, Sync::atOnce, RoomWait::none);
        } else if (syncPending_) {
            syncNow();
        }
    } catch (const DeferredStep&) {
        // kept in deferred_ by check()
    }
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
// before the failure goes out; a critical device error is recorded first. In the timer the
// step is kept instead, and the next statement raises it.
void ReadingLog::check(FileOperation operation, int error) {
    if (error == 0) {
        return;
    }
    const FileErrorOutcome outcome = fileErrorOutcome(
        operation, error, regularFile_ ? FileKind::regular : FileKind::pipeOrDevice);
    if (outcome.action != FileErrorOutcome::Action::notAFailure && inTimer_) {
        deferred_ = {.operation = operation, .error = error};
        throw DeferredStep{};
    }
    if (operation == FileOperation::checkName && outcome.kind == FailureKind::pathNotFound) {
        lostName_ = true;  // told now: the closing gives the file up
    }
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
