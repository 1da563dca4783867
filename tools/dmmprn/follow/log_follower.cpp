/*
 * Brings the copy in step with the file once per update(): drop it, start it over, or read on.
 * Both startOver() and the plain path end in readUpTo(), which reads and applies the size limit.
 * seen_ must stay the stat that belongs to bytes_, since sameFile() compares with it.
 */
#include "dmmprn/follow/log_follower.h"

#include <algorithm>
#include <string_view>

namespace dmm::prn {
namespace {

// The logger's block: the first one holds the opening line, which a new run writes anew.
constexpr std::size_t blockSize = 512;

}  // namespace

LogFollower::LogFollower(FollowedFile& file, std::size_t largest)
    : file_(file), largest_(largest) {}

LogChange LogFollower::update() {
    const FileStat stat = file_.stat();
    if (!stat.exists) {
        const bool wasThere = exists_;
        exists_ = false;
        // A file that goes and comes back raises the count twice, here and in startOver(); further
        // updates without a file leave it alone.
        generation_ += wasThere ? 1 : 0;
        bytes_.clear();
        settled_ = 0;
        tooLarge_ = false;
        return wasThere ? LogChange::vanished : LogChange::none;
    }
    // exists_ is asked first because seen_ is stale once the file has vanished; the check that
    // reads the file comes last.
    if (!exists_ || !sameFile(stat) || stat.size < bytes_.size() || !headUnchanged()) {
        const LogChange change = exists_ ? LogChange::replaced : LogChange::appeared;
        startOver(stat);
        return change;
    }
    seen_ = stat;
    return readUpTo(stat.size) ? LogChange::grew : LogChange::none;
}

void LogFollower::startOver(const FileStat& stat) {
    ++generation_;
    exists_ = true;
    seen_ = stat;
    bytes_.clear();
    settled_ = 0;
    tooLarge_ = false;
    readUpTo(stat.size);
}

bool LogFollower::sameFile(const FileStat& stat) const {
    return stat.device == seen_.device && stat.inode == seen_.inode;
}

bool LogFollower::headUnchanged() {
    // A zero may still be overwritten, so the comparison stops before the first one: 1024 bytes
    // held with a zero at 200 give a head of 200. Without a zero, find() gives npos and min()
    // passes it over.
    const std::size_t head = std::min({bytes_.size(), blockSize, bytes_.find('\0')});
    return head == 0 || file_.read(0, head) == bytes_.substr(0, head);
}

// Reads on from the first zero byte that is not settled (or from the end); true when the
// bytes changed.
bool LogFollower::readUpTo(std::uint64_t size) {
    // With 1000 bytes settled, 1536 held and a zero at 1200, reading resumes at 1200; with no such
    // zero, at 1536.
    const std::size_t from = std::min(bytes_.find('\0', settled_), bytes_.size());
    const std::string reread = bytes_.substr(from);
    bytes_.resize(from);
    // One byte past the limit is asked for, to tell a file of exactly largest_ bytes from a longer
    // one; the extra byte is cut off below.
    const std::uint64_t wanted = std::min<std::uint64_t>(size, largest_ + 1);
    if (wanted > bytes_.size()) {
        bytes_ += file_.read(bytes_.size(), static_cast<std::size_t>(wanted - bytes_.size()));
    }
    tooLarge_ = bytes_.size() > largest_;
    if (tooLarge_) {
        bytes_.resize(largest_);
    }
    return std::string_view(bytes_).substr(from) != reread;
}

}  // namespace dmm::prn
