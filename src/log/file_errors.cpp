// The one errno table of the log's file operations.
//
// Each operation has its own rows, looked up first, then (for every operation but finding
// the drive) the medium rows that any disk call may meet, then its own fallback. Where the
// same errno means different things at different steps, the operation's own rows say so:
// ENOSPC is "Disk full" when writing but "Too many files" when the directory has no room
// for a new file; EIO is a write fault when writing, syncing or closing and a general medium
// error elsewhere; EROFS and EINVAL on the sync of a pipe or device mean only that it cannot
// be synced, while on a file they mean that its data did not reach the medium.
#include "log/file_errors.h"

#include <array>
#include <cerrno>
#include <span>

namespace dmm {
namespace {

using Action = FileErrorOutcome::Action;

constexpr FileErrorOutcome device(std::uint8_t code) {
    return {Action::criticalDeviceError, code, FailureKind::deviceIoError};
}
constexpr FileErrorOutcome fail(FailureKind kind) {
    return {Action::failure, 0, kind};
}
constexpr FileErrorOutcome noFailure() {
    return {};
}

constexpr std::uint8_t writeProtected = 0;
constexpr std::uint8_t driveNotReady = 2;
constexpr std::uint8_t unknownMedium = 7;
constexpr std::uint8_t writeFault = 10;
constexpr std::uint8_t generalFailure = 12;

struct ErrnoRow {
    int error;
    FileErrorOutcome outcome;
};

struct OperationRows {
    FileOperation operation;
    std::span<const ErrnoRow> rows;
    bool mediumRowsApply;
    FileErrorOutcome otherwise;
    std::span<const ErrnoRow> pipeOrDeviceRows = {};
};

constexpr std::array mediumRows{
    ErrnoRow{EROFS, device(writeProtected)},      ErrnoRow{ENXIO, device(driveNotReady)},
    ErrnoRow{ENODEV, device(driveNotReady)},      ErrnoRow{ENOMEDIUM, device(driveNotReady)},
    ErrnoRow{EMEDIUMTYPE, device(unknownMedium)}, ErrnoRow{EIO, device(generalFailure)},
    ErrnoRow{EUCLEAN, device(generalFailure)},    ErrnoRow{ESTALE, device(generalFailure)},
};

// A missing drive directory is "no drive A"; anything else about it the opening reports.
constexpr std::array findDriveRows{
    ErrnoRow{ENOENT, fail(FailureKind::deviceUnavailable)},
    ErrnoRow{ENOTDIR, fail(FailureKind::deviceUnavailable)},
};

constexpr std::array openRows{
    ErrnoRow{EMFILE, fail(FailureKind::tooManyFiles)},
    ErrnoRow{ENFILE, fail(FailureKind::tooManyFiles)},
    ErrnoRow{EACCES, fail(FailureKind::pathFileAccessError)},
    ErrnoRow{EISDIR, fail(FailureKind::pathFileAccessError)},
    ErrnoRow{EPERM, fail(FailureKind::pathFileAccessError)},
    ErrnoRow{ETXTBSY, fail(FailureKind::permissionDenied)},
    ErrnoRow{EWOULDBLOCK, fail(FailureKind::permissionDenied)},  // another holds a lease
    ErrnoRow{ENOENT, fail(FailureKind::pathNotFound)},
    ErrnoRow{ENOTDIR, fail(FailureKind::pathNotFound)},
    ErrnoRow{ELOOP, fail(FailureKind::pathNotFound)},
    ErrnoRow{ENAMETOOLONG, fail(FailureKind::pathNotFound)},
};

constexpr std::array createRows{
    ErrnoRow{EMFILE, fail(FailureKind::tooManyFiles)},
    ErrnoRow{ENFILE, fail(FailureKind::tooManyFiles)},
    ErrnoRow{ENOSPC, fail(FailureKind::tooManyFiles)},  // no room in the directory
    ErrnoRow{EDQUOT, fail(FailureKind::tooManyFiles)},
    ErrnoRow{EACCES, fail(FailureKind::pathFileAccessError)},
    ErrnoRow{EISDIR, fail(FailureKind::pathFileAccessError)},
    ErrnoRow{EPERM, fail(FailureKind::pathFileAccessError)},
    ErrnoRow{ENOENT, fail(FailureKind::pathNotFound)},
    ErrnoRow{ENOTDIR, fail(FailureKind::pathNotFound)},
    ErrnoRow{ELOOP, fail(FailureKind::pathNotFound)},
    ErrnoRow{ENAMETOOLONG, fail(FailureKind::pathNotFound)},
};

// A file system without locks (no lock manager, no support) still takes the log, unlocked.
constexpr std::array lockRows{
    ErrnoRow{EWOULDBLOCK, fail(FailureKind::permissionDenied)},
    ErrnoRow{ENOLCK, noFailure()},
    ErrnoRow{EOPNOTSUPP, noFailure()},
    ErrnoRow{EINVAL, noFailure()},
    ErrnoRow{ENOSYS, noFailure()},
};

// An open file whose last name is gone (its directory removed, say) takes bytes that reach
// nothing: its path is not found any more.
constexpr std::array checkNameRows{
    ErrnoRow{ENOENT, fail(FailureKind::pathNotFound)},
};

constexpr std::array cutRows{
    ErrnoRow{EACCES, fail(FailureKind::pathFileAccessError)},
    ErrnoRow{EPERM, fail(FailureKind::pathFileAccessError)},
    ErrnoRow{ETXTBSY, fail(FailureKind::permissionDenied)},
};

// ETIMEDOUT is also what the log reports for a pipe or device that took nothing for the
// device timeout.
constexpr std::array writeRows{
    ErrnoRow{ETIMEDOUT, fail(FailureKind::deviceTimeout)},
    ErrnoRow{EIO, device(writeFault)},
    ErrnoRow{ENOSPC, fail(FailureKind::diskFull)},
    ErrnoRow{EDQUOT, fail(FailureKind::diskFull)},
    ErrnoRow{EFBIG, fail(FailureKind::diskFull)},
    ErrnoRow{EACCES, fail(FailureKind::pathFileAccessError)},
    ErrnoRow{EPERM, fail(FailureKind::pathFileAccessError)},
};

constexpr std::array syncRows{
    ErrnoRow{EIO, device(writeFault)},
    ErrnoRow{ENOSPC, fail(FailureKind::diskFull)},
    ErrnoRow{EDQUOT, fail(FailureKind::diskFull)},
};

// Looked up before the sync rows when DMM.PRN is a pipe or device.
constexpr std::array unsyncableRows{
    ErrnoRow{EROFS, noFailure()},
    ErrnoRow{EINVAL, noFailure()},
};

// Linux releases the descriptor even when close is interrupted; there is nothing to redo.
constexpr std::array closeRows{
    ErrnoRow{EINTR, noFailure()},
    ErrnoRow{EIO, device(writeFault)},
    ErrnoRow{ENOSPC, fail(FailureKind::diskFull)},
    ErrnoRow{EDQUOT, fail(FailureKind::diskFull)},
};

constexpr std::array operationRows{
    OperationRows{FileOperation::findDrive, findDriveRows, false, noFailure()},
    OperationRows{FileOperation::open, openRows, true, fail(FailureKind::tooManyFiles)},
    OperationRows{FileOperation::create, createRows, true, fail(FailureKind::pathFileAccessError)},
    OperationRows{FileOperation::lock, lockRows, true, fail(FailureKind::tooManyFiles)},
    OperationRows{FileOperation::checkName, checkNameRows, true,
                  fail(FailureKind::pathFileAccessError)},
    OperationRows{FileOperation::cut, cutRows, true, fail(FailureKind::pathFileAccessError)},
    OperationRows{FileOperation::write, writeRows, true, fail(FailureKind::pathFileAccessError)},
    OperationRows{FileOperation::sync, syncRows, true, fail(FailureKind::pathFileAccessError),
                  unsyncableRows},
    OperationRows{FileOperation::close, closeRows, true, fail(FailureKind::pathFileAccessError)},
};

const ErrnoRow* findRow(std::span<const ErrnoRow> rows, int error) {
    for (const auto& row : rows) {
        if (row.error == error) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

FileErrorOutcome fileErrorOutcome(FileOperation operation, int error, FileKind kind) {
    for (const auto& entry : operationRows) {
        if (entry.operation != operation) {
            continue;
        }
        if (kind == FileKind::pipeOrDevice) {
            if (const auto* row = findRow(entry.pipeOrDeviceRows, error)) {
                return row->outcome;
            }
        }
        if (const auto* row = findRow(entry.rows, error)) {
            return row->outcome;
        }
        if (entry.mediumRowsApply) {
            if (const auto* row = findRow(mediumRows, error)) {
                return row->outcome;
            }
        }
        return entry.otherwise;
    }
    return fail(FailureKind::pathFileAccessError);
}

}  // namespace dmm
