/*
 * Checks the failures as values and as exceptions. A kind maps to a fixed number and message, and
 * raiseFailure throws it together with the place it came from. Critical device errors take another
 * way: their code is first recorded in a device error word that outlives the exception, then
 * turned into a kind by a table. That word is shared between calls, so the tests set it to a known
 * value before they rely on it.
 */
#include "fault/failure.h"

#include <gtest/gtest.h>

namespace dmm {
namespace {

TEST(FailureTest, CarriesItsKindMessageAndLocation) {
    try {
        raiseFailure(FailureKind::diskFull, "ReadingLog::close");
        // Reached only if raiseFailure returns; without it the test would pass with none of the
        // checks in the handler having run.
        FAIL() << "raiseFailure returned";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::diskFull);
        EXPECT_EQ(failureNumber(failure.kind()), 61);
        // what() gives a C string, so the characters are compared and not the pointers.
        EXPECT_STREQ(failure.what(), "Disk full");
        EXPECT_EQ(failure.location(), "ReadingLog::close");
    }
}

TEST(FailureTest, EveryKindHasItsNumberAndText) {
    struct Case {
        FailureKind kind;
        int number;
        const char* message;
    };
    // The numbers have gaps and follow no formula, so each kind is listed with its own.
    const Case cases[] = {
        {FailureKind::illegalFunctionCall, 5, "Illegal function call"},
        {FailureKind::outOfMemory, 7, "Out of memory"},
        {FailureKind::deviceTimeout, 24, "Device timeout"},
        {FailureKind::deviceFault, 25, "Device fault"},
        {FailureKind::outOfPaper, 27, "Out of paper"},
        {FailureKind::badFileNameOrNumber, 52, "Bad file name or number"},
        {FailureKind::fileAlreadyOpen, 55, "File already open"},
        {FailureKind::deviceIoError, 57, "Device I/O error"},
        {FailureKind::diskFull, 61, "Disk full"},
        {FailureKind::inputPastEnd, 62, "Input past end"},
        {FailureKind::badFileName, 64, "Bad file name"},
        {FailureKind::tooManyFiles, 67, "Too many files"},
        {FailureKind::deviceUnavailable, 68, "Device unavailable"},
        {FailureKind::communicationBufferOverflow, 69, "Communication-buffer overflow"},
        {FailureKind::permissionDenied, 70, "Permission denied"},
        {FailureKind::diskNotReady, 71, "Disk not ready"},
        {FailureKind::diskMediaError, 72, "Disk-media error"},
        {FailureKind::pathFileAccessError, 75, "Path/File access error"},
        {FailureKind::pathNotFound, 76, "Path not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(failureNumber(c.kind), c.number);
        EXPECT_EQ(failureMessage(c.kind), c.message);
    }
}

TEST(FailureTest, CriticalDeviceErrorsRecordTheirCodeAndRaiseTheTablesFailure) {
    // The index is the device code, 0 to 12. Several codes share a kind, so the kind alone does
    // not tell the code: 3 to 6, 8, 11 and 12 all give deviceIoError, and only the recorded word
    // keeps them apart.
    const FailureKind expected[13] = {
        FailureKind::permissionDenied, FailureKind::deviceUnavailable, FailureKind::diskNotReady,
        FailureKind::deviceIoError,    FailureKind::deviceIoError,     FailureKind::deviceIoError,
        FailureKind::deviceIoError,    FailureKind::diskMediaError,    FailureKind::deviceIoError,
        FailureKind::outOfPaper,       FailureKind::deviceFault,       FailureKind::deviceIoError,
        FailureKind::deviceIoError,
    };
    for (std::uint8_t code = 0; code <= 12; ++code) {
        SCOPED_TRACE(static_cast<int>(code));
        // Fills the word with a value that no code has, so a leftover from the pass before cannot
        // satisfy the check at the end.
        recordDeviceError(0xFFFF);
        try {
            raiseCriticalDeviceError(code, "ReadingLog::open");
            FAIL();
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.kind(), expected[code]);
        }
        // The whole word is replaced, not just its low byte: after 0xFFFF, code 2 must leave
        // exactly 2.
        EXPECT_EQ(deviceErrorWord(), code);
    }
}

TEST(FailureTest, OtherFailuresLeaveTheDeviceErrorWordAlone) {
    // A nonzero start shows both a word that was overwritten and one that was reset to 0.
    recordDeviceError(10);
    EXPECT_THROW(raiseFailure(FailureKind::diskFull, "ReadingLog::close"), Failure);
    EXPECT_THROW(raiseFailure(FailureKind::fileAlreadyOpen, "ReadingLog::open"), Failure);
    EXPECT_EQ(deviceErrorWord(), 10);
}

}  // namespace
}  // namespace dmm
