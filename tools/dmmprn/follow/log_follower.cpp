/*
 * Keeps an in-memory copy of the log in step with the file, one update at a time. Each update
 * takes a fresh look at the name and then drops the copy, starts it over or extends it. The copy's
 * length doubles as the offset of the next read, so bytes_ must stay an unbroken run from the
 * file's start.
 */
#include "dmmprn/follow/log_follower.h"

#include <algorithm>

namespace dmm::prn {
namespace {

// The logger's block: the first one holds the opening line, which a new run writes anew.
constexpr std::size_t blockSize = 512;

}  // namespace

LogFollower::LogFollower(FollowedFile& file, std::size_t largest)
    : file_(file), largest_(largest) {}

LogChange LogFollower::update() {
    const FileLook look = file_.look();
    if (!look.exists) {
        const bool wasThere = exists_;
        exists_ = false;
        bytes_.clear();
        tooLarge_ = false;
        return wasThere ? LogChange::vanished : LogChange::none;
    }
    // The order matters: the head is read back only once identity and size give no sign of a new
    // file. A file cut to length 0 while bytes are held counts as replaced, with an empty copy.
    if (!exists_ || !sameFile(look) || look.size < bytes_.size() || !headUnchanged()) {
        const LogChange change = exists_ ? LogChange::replaced : LogChange::appeared;
        exists_ = true;
        seen_ = look;
        bytes_.clear();
        tooLarge_ = false;
        readUpTo(look.size);
        return change;
    }
    const std::size_t before = bytes_.size();
    seen_ = look;
    readUpTo(look.size);
    return bytes_.size() != before ? LogChange::grew : LogChange::none;
}

bool LogFollower::sameFile(const FileLook& look) const {
    return look.device == seen_.device && look.inode == seen_.inode;
}

bool LogFollower::headUnchanged() {
    const std::size_t head = std::min(bytes_.size(), blockSize);
    // Holding 200 bytes compares 200, holding 5000 compares 512. With nothing held there is
    // nothing to contradict, so no read is made.
    return head == 0 || file_.read(0, head) == bytes_.substr(0, head);
}

void LogFollower::readUpTo(std::uint64_t size) {
    // One byte past the limit is asked for, which is how an oversized file shows. With a limit of
    // 10 and a file of 15, 11 bytes are held, tooLarge_ is set and the copy is cut back to 10.
    const std::uint64_t wanted = std::min<std::uint64_t>(size, largest_ + 1);
    if (wanted > bytes_.size()) {
        bytes_ += file_.read(bytes_.size(), static_cast<std::size_t>(wanted - bytes_.size()));
    }
    tooLarge_ = bytes_.size() > largest_;
    if (tooLarge_) {
        bytes_.resize(largest_);
    }
}

}  // namespace dmm::prn
