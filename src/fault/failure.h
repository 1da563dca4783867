// Failures: what a failing operation raises instead of returning.
//
// Every operation of the logger either completes or raises a Failure that carries its
// FailureKind (a number from 1 to 255 with a fixed message text) and the name of the
// operation that raised it. Only the error trap and the untrapped failure report catch
// failures. The record of the last critical device error, deviceErrorWord, lives here too,
// because the disk operations write it and the disk error screen reads it.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace dmm {

enum class FailureKind : std::uint8_t {
    illegalFunctionCall = 5,
    outOfMemory = 7,
    deviceTimeout = 24,
    deviceFault = 25,
    outOfPaper = 27,
    badFileNameOrNumber = 52,
    fileAlreadyOpen = 55,
    deviceIoError = 57,
    diskFull = 61,
    inputPastEnd = 62,
    badFileName = 64,
    tooManyFiles = 67,
    deviceUnavailable = 68,
    communicationBufferOverflow = 69,
    permissionDenied = 70,
    diskNotReady = 71,
    diskMediaError = 72,
    pathFileAccessError = 75,
    pathNotFound = 76,
};

// The fixed message text of a kind, e.g. "Disk full".
std::string_view failureMessage(FailureKind kind);

// The kind's number, 1 to 255.
constexpr int failureNumber(FailureKind kind) {
    return static_cast<int>(kind);
}

class Failure : public std::exception {
public:
    Failure(FailureKind kind, std::string_view location, bool criticalDeviceError = false);

    FailureKind kind() const noexcept { return kind_; }
    // Raised for a critical device error of the disk, whose code deviceErrorWord holds.
    bool isCriticalDeviceError() const noexcept { return criticalDeviceError_; }
    // The operation that raised it, e.g. "MeterLink::open".
    const std::string& location() const noexcept { return location_; }
    const char* what() const noexcept override;

private:
    FailureKind kind_;
    std::string location_;
    bool criticalDeviceError_;
};

// Raises a Failure of `kind`, raised by the operation named `location`. Does not return.
[[noreturn]] void raiseFailure(FailureKind kind, std::string_view location);

// Critical device errors: the codes 0 to 12 of the disk system, each with the failure it
// raises: 0 → permissionDenied (70), 1 → deviceUnavailable (68), 2 → diskNotReady (71),
// 7 → diskMediaError (72), 9 → outOfPaper (27), 10 → deviceFault (25), any other →
// deviceIoError (57).
FailureKind criticalDeviceErrorFailure(std::uint8_t code);

// Stores `word` as the last critical device error (low byte the code, high byte the
// device: 0 for a disk).
void recordDeviceError(std::uint16_t word);
std::uint16_t deviceErrorWord();

// Records the critical device error `code` on the disk and raises its failure.
[[noreturn]] void raiseCriticalDeviceError(std::uint8_t code, std::string_view location);

// Not a failure: the program is to end now with `exitStatus`, closing what is open on the
// way out (a termination signal, a break at an input line, the untrapped failure report).
class ProgramEnd {
public:
    // Who ended it: a signal from outside, which nobody at the console may be there to
    // answer, or the operator or the program itself at the console.
    enum class Cause : std::uint8_t { fromOutside, atTheConsole };

    explicit ProgramEnd(int exitStatus, Cause cause = Cause::atTheConsole)
        : exitStatus_(exitStatus), cause_(cause) {}
    int exitStatus() const noexcept { return exitStatus_; }
    Cause cause() const noexcept { return cause_; }

private:
    int exitStatus_;
    Cause cause_;
};

}  // namespace dmm
