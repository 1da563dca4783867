#include "dmmprn/posix/posix_log_watch.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "dmmprn/posix/posix_files.h"
#include "wait/posix_call.h"

namespace dmm::prn {
namespace {

constexpr std::uint32_t watchedEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE |
                                        IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                        IN_MOVE_SELF;

[[noreturn]] void trouble(const std::string& path, int error) {
    throw FollowTrouble{systemError(shownName(path), error)};
}

bool isMissing(int error) {
    return error == ENOENT || error == ENOTDIR;
}

}  // namespace

PosixFollowedFile::PosixFollowedFile(std::string path) : path_(std::move(path)) {}

PosixFollowedFile::~PosixFollowedFile() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

FileLook PosixFollowedFile::look() {
    struct stat named {};
    if (::stat(path_.c_str(), &named) != 0) {
        if (isMissing(errno)) {
            return {};
        }
        trouble(path_, errno);
    }
    if (S_ISDIR(named.st_mode)) {
        throw FollowTrouble{shownName(path_) + ": is a directory, not a reading log"};
    }
    struct stat opened {};
    if (descriptor_ < 0 || ::fstat(descriptor_, &opened) != 0 || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
        reopen();
        if (descriptor_ < 0) {
            return {};
        }
        if (::fstat(descriptor_, &opened) != 0) {
            trouble(path_, errno);
        }
    }
    if (!S_ISREG(opened.st_mode)) {
        throw FollowTrouble{shownName(path_) + ": is not a regular file, so it cannot be followed"};
    }
    return {true, static_cast<std::uint64_t>(opened.st_dev),
            static_cast<std::uint64_t>(opened.st_ino), static_cast<std::uint64_t>(opened.st_size)};
}

void PosixFollowedFile::reopen() {
    if (descriptor_ >= 0) {
        ::close(std::exchange(descriptor_, -1));
    }
    // Read only, and without waiting for a writer should the name lead to a FIFO.
    descriptor_ = retryOnInterrupt(
        [&] { return ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); });
    if (descriptor_ < 0 && !isMissing(errno)) {
        trouble(path_, errno);
    }
}

std::string PosixFollowedFile::read(std::uint64_t offset, std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
        const ssize_t part = retryOnInterrupt([&] {
            return ::pread(descriptor_, bytes.data() + got, count - got,
                           static_cast<off_t>(offset + got));
        });
        if (part < 0) {
            trouble(path_, errno);
        }
        if (part == 0) {
            break;
        }
        got += static_cast<std::size_t>(part);
    }
    bytes.resize(got);
    return bytes;
}

PosixChangeNotice::PosixChangeNotice(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    descriptor_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    tryWatch();
}

PosixChangeNotice::~PosixChangeNotice() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

void PosixChangeNotice::tryWatch() {
    if (descriptor_ >= 0 && watch_ < 0) {
        watch_ = ::inotify_add_watch(descriptor_, folder_.c_str(), watchedEvents);
    }
}

void PosixChangeNotice::collect() {
    alignas(inotify_event) std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t got =
            retryOnInterrupt([&] { return ::read(descriptor_, buffer.data(), buffer.size()); });
        if (got <= 0) {
            return;  // EAGAIN: everything is taken
        }
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            inotify_event event{};
            std::memcpy(&event, buffer.data() + at, sizeof event);
            const std::string_view name(buffer.data() + at + sizeof event,
                                        ::strnlen(buffer.data() + at + sizeof event, event.len));
            if (event.wd == watch_ &&
                (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
                // The folder itself went: look once a second until it is back.
                static_cast<void>(::inotify_rm_watch(descriptor_, watch_));
                watch_ = -1;
                changed_ = true;
            }
            if ((event.mask & IN_Q_OVERFLOW) != 0 || name == name_) {
                changed_ = true;
            }
            at += sizeof event + event.len;
        }
    }
}

bool PosixChangeNotice::takeChange() {
    return std::exchange(changed_, false);
}

std::optional<Duration> PosixChangeNotice::lookInterval() {
    tryWatch();
    if (watch_ >= 0) {
        return std::nullopt;
    }
    return std::chrono::seconds(1);
}

}  // namespace dmm::prn
