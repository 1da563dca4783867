/*
 * Checks the mapping from an operation, an errno and a kind of file to what the logger makes of
 * them: a critical device error with a code, a plain failure with a kind, or nothing at all. One
 * table holds the expectations, built with three short helpers, and one loop compares each row
 * with what fileErrorOutcome returns. The errno values are passed in as plain numbers, so no real
 * file has to fail.
 */
#include "log/file_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace dmm {
namespace {

using Action = FileErrorOutcome::Action;
using K = FailureKind;
using Op = FileOperation;

// The kind is left at its default here, and expectOutcome does not compare it for a device error.
FileErrorOutcome device(std::uint8_t code) {
    return {Action::criticalDeviceError, code};
}
// The 0 only fills the place of the device code, which a plain failure does not use.
FileErrorOutcome fail(FailureKind kind) {
    return {Action::failure, 0, kind};
}
// A default outcome stands for an error that is passed over, so the logger goes on as if the call
// had succeeded.
FileErrorOutcome none() {
    return {};
}

struct ErrnoCase {
    FileOperation operation;
    int error;
    FileErrorOutcome outcome;
    // Most rows are about a regular file and leave this out; only the last rows name a pipe or
    // device.
    FileKind file = FileKind::regular;
};

// An outcome is its action and what that action carries: the disk's code of a critical
// device error, the kind of a plain failure.
void expectOutcome(const FileErrorOutcome& actual, const FileErrorOutcome& expected) {
    // A wrong action ends this helper, since the fields below would then mean nothing. The loop in
    // the test still goes on to the next row.
    ASSERT_EQ(actual.action, expected.action);
    if (expected.action == Action::criticalDeviceError) {
        EXPECT_EQ(actual.deviceErrorCode, expected.deviceErrorCode);
    } else if (expected.action == Action::failure) {
        EXPECT_EQ(actual.kind, expected.kind);
    }
}

TEST(FileErrorsTest, EachErrnoOfEachOperationHasItsOutcome) {
    // The same errno can mean different things by operation, so a row cannot be carried over from
    // one group to another. EIO gives device code 12 on open but 10 on write, and ENOSPC is
    // tooManyFiles on create but diskFull on write. EOVERFLOW serves as the errno without a rule
    // of its own and shows each operation's fallback: tooManyFiles for open and lock,
    // pathFileAccessError for create, write and the others that have such a row. For sync the kind
    // of file decides too: EROFS is device code 0 on a regular file and nothing on a pipe, while
    // EIO is code 10 on both.
    const ErrnoCase cases[] = {
        {Op::findDrive, ENOENT, fail(K::deviceUnavailable)},
        {Op::findDrive, ENOTDIR, fail(K::deviceUnavailable)},
        {Op::findDrive, EACCES, none()},  // the opening itself tells
        {Op::open, EROFS, device(0)},
        {Op::open, ENXIO, device(2)},
        {Op::open, ENODEV, device(2)},
        {Op::open, ENOMEDIUM, device(2)},
        {Op::open, EMEDIUMTYPE, device(7)},
        {Op::open, EIO, device(12)},
        {Op::open, EUCLEAN, device(12)},
        {Op::open, EMFILE, fail(K::tooManyFiles)},
        {Op::open, ENFILE, fail(K::tooManyFiles)},
        {Op::open, EACCES, fail(K::pathFileAccessError)},
        {Op::open, EISDIR, fail(K::pathFileAccessError)},
        {Op::open, EPERM, fail(K::pathFileAccessError)},
        {Op::open, ETXTBSY, fail(K::permissionDenied)},
        {Op::open, ENOTDIR, fail(K::pathNotFound)},
        {Op::open, ELOOP, fail(K::pathNotFound)},
        {Op::open, ENAMETOOLONG, fail(K::pathNotFound)},
        {Op::open, EWOULDBLOCK, fail(K::permissionDenied)},  // another holds a lease
        {Op::open, EOVERFLOW, fail(K::tooManyFiles)},        // any other refusal
        {Op::create, EROFS, device(0)},
        {Op::create, ENOMEDIUM, device(2)},
        {Op::create, EIO, device(12)},
        {Op::create, ENOSPC, fail(K::tooManyFiles)},  // no room in the directory
        {Op::create, EDQUOT, fail(K::tooManyFiles)},
        {Op::create, EMFILE, fail(K::tooManyFiles)},
        {Op::create, ENFILE, fail(K::tooManyFiles)},
        {Op::create, ELOOP, fail(K::pathNotFound)},
        {Op::create, EMEDIUMTYPE, device(7)},
        {Op::create, EACCES, fail(K::pathFileAccessError)},
        {Op::create, ENOENT, fail(K::pathNotFound)},
        {Op::create, EOVERFLOW, fail(K::pathFileAccessError)},  // another reason
        {Op::lock, EWOULDBLOCK, fail(K::permissionDenied)},
        {Op::lock, ENOLCK, none()},  // no locks on this file system: logged unlocked
        {Op::lock, EOPNOTSUPP, none()},
        {Op::lock, EINVAL, none()},
        {Op::lock, EOVERFLOW, fail(K::tooManyFiles)},    // any other refusal
        {Op::checkName, ENOENT, fail(K::pathNotFound)},  // the open file has lost its name
        {Op::checkName, EIO, device(12)},
        {Op::checkName, EOVERFLOW, fail(K::pathFileAccessError)},
        {Op::cut, EROFS, device(0)},
        {Op::cut, EIO, device(12)},
        {Op::cut, EPERM, fail(K::pathFileAccessError)},
        {Op::cut, ETXTBSY, fail(K::permissionDenied)},
        {Op::cut, ENOMEDIUM, device(2)},
        {Op::cut, EOVERFLOW, fail(K::pathFileAccessError)},
        {Op::write, EROFS, device(0)},
        {Op::write, ENXIO, device(2)},
        {Op::write, EMEDIUMTYPE, device(7)},
        {Op::write, EIO, device(10)},
        {Op::write, ESTALE, device(12)},
        {Op::write, ENOSPC, fail(K::diskFull)},
        {Op::write, EDQUOT, fail(K::diskFull)},
        {Op::write, EFBIG, fail(K::diskFull)},
        {Op::write, EACCES, fail(K::pathFileAccessError)},
        {Op::write, ENODEV, device(2)},
        {Op::write, ENOMEDIUM, device(2)},
        {Op::write, EOVERFLOW, fail(K::pathFileAccessError)},
        {Op::sync, EIO, device(10)},
        {Op::sync, ENOSPC, fail(K::diskFull)},
        {Op::sync, EINVAL, fail(K::pathFileAccessError)},  // a file's data did not land
        {Op::sync, EROFS, device(0)},
        {Op::sync, ENODEV, device(2)},
        {Op::sync, EMEDIUMTYPE, device(7)},
        {Op::sync, EDQUOT, fail(K::diskFull)},
        {Op::sync, EOVERFLOW, fail(K::pathFileAccessError)},
        {Op::close, EIO, device(10)},
        {Op::close, ENOSPC, fail(K::diskFull)},
        {Op::close, EDQUOT, fail(K::diskFull)},
        {Op::close, ENXIO, device(2)},
        {Op::close, EROFS, device(0)},
        {Op::close, EINTR, none()},  // the descriptor is gone all the same
        {Op::close, EOVERFLOW, fail(K::pathFileAccessError)},
        {Op::sync, EROFS, none(), FileKind::pipeOrDevice},  // a pipe cannot be synced
        {Op::sync, EINVAL, none(), FileKind::pipeOrDevice},
        {Op::sync, EIO, device(10), FileKind::pipeOrDevice},
        {Op::write, ETIMEDOUT, fail(K::deviceTimeout), FileKind::pipeOrDevice},
    };
    for (const auto& c : cases) {
        // The rows have no names, so a failing one is found by its operation's number, its errno
        // and, where it applies, the kind of file.
        SCOPED_TRACE(::testing::Message()
                     << "operation " << static_cast<int>(c.operation) << ", errno " << c.error
                     << (c.file == FileKind::pipeOrDevice ? ", a pipe or device" : ""));
        expectOutcome(fileErrorOutcome(c.operation, c.error, c.file), c.outcome);
    }
}

}  // namespace
}  // namespace dmm
