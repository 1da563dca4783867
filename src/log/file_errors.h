// What each errno of each file operation of the log means: a critical device error of the
// disk, a plain failure, or nothing to fail on.
//
// The whole mapping is the one table in file_errors.cpp. Critical device errors carry the
// disk's code (0 write-protected, 2 not ready, 7 unknown medium, 10 write fault, 12 other
// medium errors); the log records it in deviceErrorWord and raises that code's failure.
// Plain failures leave deviceErrorWord alone.
#pragma once

#include <cstdint>

#include "fault/failure.h"

namespace dmm {

enum class FileOperation : std::uint8_t {
    findDrive,  // looking up the directory that stands for drive A
    open,
    create,
    lock,
    checkName,  // looking up whether the open file still has a name in a directory
    cut,
    write,
    sync,
    close,
};

struct FileErrorOutcome {
    enum class Action : std::uint8_t { notAFailure, criticalDeviceError, failure };

    Action action = Action::notAFailure;
    std::uint8_t deviceErrorCode = 0;                     // for criticalDeviceError
    FailureKind kind = FailureKind::pathFileAccessError;  // for failure

    friend bool operator==(const FileErrorOutcome&, const FileErrorOutcome&) = default;
};

// What DMM.PRN is: a file, or a pipe or device standing in its place. Some errors mean less
// on a pipe or device: that it cannot be synced, say, while a file's data did not land.
enum class FileKind : std::uint8_t { regular, pipeOrDevice };

// The outcome of `operation` on a file of `kind` failing with `error` (an errno other than 0).
FileErrorOutcome fileErrorOutcome(FileOperation operation, int error,
                                  FileKind kind = FileKind::regular);

}  // namespace dmm
