/*
 * Supplies the message of each failure kind and throws the Failure objects. A critical device
 * error takes one step more than a plain failure: its code is stored in a word shared by the whole
 * program, then translated to a kind and thrown with the critical flag set. The word outlives the
 * throw, so a handler can still read the exact code.
 */
#include "fault/failure.h"

#include <array>
#include <utility>

namespace dmm {
namespace {

struct KindText {
    FailureKind kind;
    std::string_view message;
};

constexpr std::array kindTexts{
    KindText{FailureKind::illegalFunctionCall, "Illegal function call"},
    KindText{FailureKind::outOfMemory, "Out of memory"},
    KindText{FailureKind::deviceTimeout, "Device timeout"},
    KindText{FailureKind::deviceFault, "Device fault"},
    KindText{FailureKind::outOfPaper, "Out of paper"},
    KindText{FailureKind::badFileNameOrNumber, "Bad file name or number"},
    KindText{FailureKind::fileAlreadyOpen, "File already open"},
    KindText{FailureKind::deviceIoError, "Device I/O error"},
    KindText{FailureKind::diskFull, "Disk full"},
    KindText{FailureKind::inputPastEnd, "Input past end"},
    KindText{FailureKind::badFileName, "Bad file name"},
    KindText{FailureKind::tooManyFiles, "Too many files"},
    KindText{FailureKind::deviceUnavailable, "Device unavailable"},
    KindText{FailureKind::communicationBufferOverflow, "Communication-buffer overflow"},
    KindText{FailureKind::permissionDenied, "Permission denied"},
    KindText{FailureKind::diskNotReady, "Disk not ready"},
    KindText{FailureKind::diskMediaError, "Disk-media error"},
    KindText{FailureKind::pathFileAccessError, "Path/File access error"},
    KindText{FailureKind::pathNotFound, "Path not found"},
};

// Keeps only the latest word, and a plain failure leaves an old one standing. It therefore
// describes a given Failure only if that failure's isCriticalDeviceError() is true.
std::uint16_t lastDeviceError = 0;

}  // namespace

std::string_view failureMessage(FailureKind kind) {
    for (const auto& entry : kindTexts) {
        if (entry.kind == kind) {
            return entry.message;
        }
    }
    // Reached by a value that has no row, such as an unlisted number cast to FailureKind.
    return "Unprintable error";
}

Failure::Failure(FailureKind kind, std::string_view location, bool criticalDeviceError)
    : kind_(kind), location_(location), criticalDeviceError_(criticalDeviceError) {}

const char* Failure::what() const noexcept {
    // A string_view need not end in a zero byte, but every view failureMessage returns spans a
    // whole string literal, so data() works as a C string. Messages must stay literals for this to
    // hold.
    return failureMessage(kind_).data();
}

void raiseFailure(FailureKind kind, std::string_view location) {
    throw Failure(kind, location);
}

FailureKind criticalDeviceErrorFailure(std::uint8_t code) {
    switch (code) {
        case 0:
            return FailureKind::permissionDenied;
        case 1:
            return FailureKind::deviceUnavailable;
        case 2:
            return FailureKind::diskNotReady;
        case 7:
            return FailureKind::diskMediaError;
        case 9:
            return FailureKind::outOfPaper;
        case 10:
            return FailureKind::deviceFault;
        default:
            // Several codes meet here: 4 and 11 both give deviceIoError, so only the recorded word
            // tells them apart.
            return FailureKind::deviceIoError;
    }
}

void recordDeviceError(std::uint16_t word) {
    lastDeviceError = word;
}

std::uint16_t deviceErrorWord() {
    return lastDeviceError;
}

void raiseCriticalDeviceError(std::uint8_t code, std::string_view location) {
    // Must come before the throw, which leaves the function. Code 10, for example, is stored as
    // 0x000A, then raised as deviceFault (25).
    recordDeviceError(code);
    throw Failure(criticalDeviceErrorFailure(code), location, true);
}

}  // namespace dmm
