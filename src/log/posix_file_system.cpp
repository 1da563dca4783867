// POSIX calls behind the log's file system. The only file of the log with OS headers.
//
// Opening uses O_NONBLOCK so that a DMM.PRN that is a FIFO without a reader fails at once
// (ENXIO) instead of hanging the logger. A regular file has the flag cleared again right after;
// a pipe or device keeps it, so that a write to one without room stops with EAGAIN and the
// log waits for room through the waiter instead of blocking where no signal can end it.
#include "log/posix_file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "posix/retry_on_interrupt.h"

namespace dmm {
namespace {

int descriptor(FileHandle file) {
    return static_cast<int>(file);
}

int errorOf(int result) {
    return result == -1 ? errno : 0;
}

int clearNonBlocking(int fd) {
    const int flags = retryOnInterrupt([&] { return ::fcntl(fd, F_GETFL); });
    if (flags == -1) {
        return errno;
    }
    return errorOf(retryOnInterrupt([&] { return ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK); }));
}

// Makes the directory entry of a newly created file durable along with its data.
int syncDirectoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string directory =
        slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    const int fd = retryOnInterrupt(
        [&] { return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd == -1) {
        return 0;  // an unreadable directory still holds the file; its entry goes out in time
    }
    const int syncResult = retryOnInterrupt([&] { return ::fsync(fd); });
    const int error = syncResult == -1 ? errno : 0;
    ::close(fd);
    return error == EINVAL ? 0 : error;  // some file systems cannot sync a directory
}

}  // namespace

int PosixFileSystem::probeDirectory(const std::string& path) {
    struct stat status {};
    if (retryOnInterrupt([&] { return ::stat(path.c_str(), &status); }) == -1) {
        return errno;
    }
    return S_ISDIR(status.st_mode) ? 0 : ENOTDIR;
}

OpenResult PosixFileSystem::openExisting(const std::string& path) {
    const int fd = retryOnInterrupt(
        [&] { return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
    if (fd == -1) {
        return {.error = errno};
    }
    struct stat status {};
    int error = errorOf(::fstat(fd, &status));
    if (error == 0 && S_ISREG(status.st_mode)) {
        error = clearNonBlocking(fd);
    }
    if (error != 0) {
        ::close(fd);
        return {.error = error};
    }
    const bool regular = S_ISREG(status.st_mode);
    return {.error = 0,
            .handle = FileHandle{fd},
            .regularFile = regular,
            .size = regular ? static_cast<std::size_t>(status.st_size) : 0};
}

int PosixFileSystem::createEmpty(const std::string& path) {
    constexpr mode_t everyoneMayReadAndWrite = 0666;  // narrowed by the operator's umask
    const int fd = retryOnInterrupt([&] {
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                      everyoneMayReadAndWrite);
    });
    if (fd == -1) {
        return errno;
    }
    if (::close(fd) == -1 && errno != EINTR) {
        return errno;
    }
    return syncDirectoryOf(path);
}

int PosixFileSystem::lockExclusive(FileHandle file) {
    return errorOf(retryOnInterrupt([&] { return ::flock(descriptor(file), LOCK_EX | LOCK_NB); }));
}

int PosixFileSystem::checkName(FileHandle file) {
    struct stat status {};
    if (::fstat(descriptor(file), &status) == -1) {
        return errno;
    }
    return status.st_nlink == 0 ? ENOENT : 0;
}

int PosixFileSystem::cutToLength(FileHandle file, std::size_t length) {
    return errorOf(retryOnInterrupt(
        [&] { return ::ftruncate(descriptor(file), static_cast<off_t>(length)); }));
}

WriteResult PosixFileSystem::write(FileHandle file, std::string_view bytes) {
    WriteResult result;
    while (result.written < bytes.size()) {
        const auto rest = bytes.substr(result.written);
        const ssize_t taken =
            retryOnInterrupt([&] { return ::write(descriptor(file), rest.data(), rest.size()); });
        if (taken == -1) {
            result.error = errno;
            return result;
        }
        if (taken == 0) {
            return result;
        }
        result.written += static_cast<std::size_t>(taken);
    }
    return result;
}

int PosixFileSystem::waitDescriptor(FileHandle file) const {
    return descriptor(file);
}

int PosixFileSystem::syncData(FileHandle file) {
    return errorOf(retryOnInterrupt([&] { return ::fdatasync(descriptor(file)); }));
}

int PosixFileSystem::close(FileHandle file) {
    return errorOf(::close(descriptor(file)));
}

}  // namespace dmm
