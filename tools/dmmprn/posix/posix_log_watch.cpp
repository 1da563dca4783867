/*
 * Follows a log by name through replacement, removal and symbolic links. PosixFollowedFile keeps a
 * descriptor on the file the name leads to and reopens it when the name leads elsewhere.
 * PosixChangeNotice watches folders with inotify: collect() turns events into one flag,
 * takeChange() hands that flag over, and refresh() repairs the watches. Where watches cannot cover
 * everything, rereadInterval() asks for a re-read each second, so a failed watch costs promptness
 * and not the following itself.
 */
#include "dmmprn/posix/posix_log_watch.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "dmmprn/posix/posix_files.h"
#include "wait/posix_call.h"

namespace dmm::prn {
namespace {

// The watches are on folders, because a watch on the file would stay with the old inode when a new
// file takes the name. The two SELF events tell that the folder itself was deleted or moved.
constexpr std::uint32_t watchedEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE |
                                        IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                        IN_MOVE_SELF;

[[noreturn]] void trouble(const std::string& path, int error) {
    throw FollowTrouble{systemError(shownName(path), error)};
}

// ENOTDIR counts as missing too: a part of the path that should be a folder is something else for
// now.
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

// A missing log is an empty result and not an error, since it may come back; the descriptor of the
// old file then stays open until the name exists again.
FileStat PosixFollowedFile::stat() {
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
    // The name and the descriptor are compared so that a rotated log is noticed: the descriptor
    // still reads the old inode while the name leads to a new one.
    if (descriptor_ < 0 || ::fstat(descriptor_, &opened) != 0 || opened.st_dev != named.st_dev ||
        opened.st_ino != named.st_ino) {
        reopen();
        // The name can vanish between the stat above and the open; that is reported as missing as
        // well.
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

// Gives fewer than `count` bytes, possibly none, when the file ends first. It needs an open
// descriptor, so a stat() that found the file comes before it. pread() takes its own offset and
// leaves no position to keep in step.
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

namespace {

// "logs/a.csv" gives "logs" and "a.csv", "a.csv" gives "." and "a.csv", and "/a.csv" gives "/" and
// "a.csv"; without the special case for slash 0 the folder would be empty.
std::pair<std::string, std::string> folderAndName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

PosixChangeNotice::PosixChangeNotice(const std::string& path) : path_(path) {
    auto [folder, name] = folderAndName(path);
    named_ = {std::move(folder), std::move(name), -1};
    descriptor_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    struct stat namedFolder {};
    // When the log's folder is itself a link, inotify watches the folder it leads to and would not
    // tell of the link being pointed elsewhere. The folder that holds the link is therefore
    // watched as well.
    if (::lstat(named_.folder.c_str(), &namedFolder) == 0 && S_ISLNK(namedFolder.st_mode)) {
        auto [linkParent, linkName] = folderAndName(named_.folder);
        linkFolder_ = FolderWatch{std::move(linkParent), std::move(linkName), -1};
        tryWatch(*linkFolder_);
    }
    tryWatch(named_);
    followLink();
}

// The pointers lead into the members, so they hold only until target_ or linkFolder_ is replaced.
std::vector<PosixChangeNotice::FolderWatch*> PosixChangeNotice::watches() {
    std::vector<FolderWatch*> all = {&named_};
    if (target_) {
        all.push_back(&*target_);
    }
    if (linkFolder_) {
        all.push_back(&*linkFolder_);
    }
    return all;
}

PosixChangeNotice::~PosixChangeNotice() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

// True only when a watch was newly set, which callers take as a possible change. Without an
// inotify descriptor it stays false, and the log is re-read by the clock.
bool PosixChangeNotice::tryWatch(FolderWatch& each) {
    if (descriptor_ < 0 || each.watch >= 0) {
        return false;
    }
    each.watch = ::inotify_add_watch(descriptor_, each.folder.c_str(), watchedEvents);
    struct stat folder {};
    if (each.watch >= 0 && ::stat(each.folder.c_str(), &folder) == 0) {
        each.device = folder.st_dev;
        each.inode = folder.st_ino;
    }
    return each.watch >= 0;
}

void PosixChangeNotice::dropGoneFolders() {
    for (FolderWatch* each : watches()) {
        struct stat folder {};
        if (each->watch < 0) {
            continue;
        }
        // stat() follows links, so a link that now leads to another folder shows up here as a
        // different device or inode, although the old folder still exists.
        if (::stat(each->folder.c_str(), &folder) != 0 || folder.st_dev != each->device ||
            folder.st_ino != each->inode) {
            static_cast<void>(::inotify_rm_watch(descriptor_, each->watch));
            // inotify gives one watch number per folder, so target_ may share the number just
            // removed and must forget it too.
            if (target_ && each != &*target_ && target_->watch == each->watch) {
                target_->watch = -1;
            }
            each->watch = -1;
        }
    }
}

// Where the name leads now; a link that leads into another folder has that folder watched.
void PosixChangeNotice::followLink() {
    std::optional<FolderWatch> wanted;
    struct stat link {};
    danglingLink_ = false;
    if (char* real = ::realpath(path_.c_str(), nullptr)) {
        auto [folder, name] = folderAndName(real);
        std::free(real);  // NOLINT(cppcoreguidelines-no-malloc): realpath's own allocation
        char* namedFolder = ::realpath(named_.folder.c_str(), nullptr);
        const bool sameFolder = namedFolder != nullptr && folder == namedFolder;
        std::free(namedFolder);  // NOLINT(cppcoreguidelines-no-malloc)
        // A link to another name in the same folder needs a target too, because take() compares
        // event names. For /logs/now.csv leading to /logs/a.csv, writes arrive under "a.csv".
        if (!sameFolder || name != named_.name) {
            wanted = FolderWatch{std::move(folder), std::move(name), -1};
        }
    } else if (::lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        danglingLink_ = true;  // where it will lead is not known: re-read once a second
    }
    const bool same =
        wanted && target_ && wanted->folder == target_->folder && wanted->name == target_->name;
    if (same || (!wanted && !target_)) {
        return;
    }
    // The number may be shared with named_, whose watch must survive the change of target.
    if (target_ && target_->watch >= 0 && target_->watch != named_.watch) {
        static_cast<void>(::inotify_rm_watch(descriptor_, target_->watch));
    }
    target_ = std::move(wanted);
    if (target_ && tryWatch(*target_)) {
        changed_ = true;
    }
}

bool PosixChangeNotice::allWatched() const {
    return named_.watch >= 0 && (!target_ || target_->watch >= 0) &&
           (!linkFolder_ || linkFolder_->watch >= 0) && !danglingLink_;
}

void PosixChangeNotice::take(const inotify_event& event, std::string_view name) {
    // The loop goes on after a match, since two entries may share a watch and differ in name.
    // Unset watches are skipped because an overflow event carries -1 as well.
    for (FolderWatch* each : watches()) {
        if (each->watch < 0 || event.wd != each->watch) {
            continue;
        }
        if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
            // The folder itself went: re-read once a second until it is back.
            static_cast<void>(::inotify_rm_watch(descriptor_, each->watch));
            each->watch = -1;
            changed_ = true;
        }
        if (name == each->name) {
            changed_ = true;
        }
    }
    // Events were lost and which ones is not known, so the log counts as changed.
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
        changed_ = true;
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
            // The name is padded with zero bytes: "a.csv" may come with a len of 16, of which 5
            // are the name, while the step to the next event must use the full len.
            const std::string_view name(buffer.data() + at + sizeof event,
                                        ::strnlen(buffer.data() + at + sizeof event, event.len));
            take(event, name);
            at += sizeof event + event.len;
        }
    }
}

bool PosixChangeNotice::takeChange() {
    return std::exchange(changed_, false);
}

// Gone folders are dropped first, since tryWatch() passes over entries that still hold a watch.
void PosixChangeNotice::refresh() {
    struct stat log {};
    logMissing_ = ::stat(path_.c_str(), &log) != 0;
    dropGoneFolders();
    // A watch set anew may have missed what happened before it: that counts as a change.
    for (FolderWatch* each : watches()) {
        if (tryWatch(*each)) {
            changed_ = true;
        }
    }
    followLink();
}

std::optional<Duration> PosixChangeNotice::rereadInterval() {
    if (allWatched() && !logMissing_) {
        return std::nullopt;
    }
    return std::chrono::seconds(1);
}

}  // namespace dmm::prn
