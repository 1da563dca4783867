// Keeps a copy of a log that another program is writing, and notices when it is replaced.
//
// The logger writes its log in whole blocks from the start and never changes a byte it has
// written; a new run opens the same name again and cuts the file to length 0 with its first
// block. So the follower reads only what was added since the last re-read, and starts its
// copy over when the name leads to another file, when the file is shorter than the bytes
// already read, or when its first block no longer holds what it held (whether that is another
// run or the same one copied over is for the reader of the bytes to tell). A file system may
// show a file's new length before its data (zeros first, then the bytes written over them):
// zero bytes after the part that the reader has settled are read again each time. The file
// is only ever read: the follower never locks it and never opens it for writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dmm::prn {

// What the log's name leads to at one moment: the file's identity and size.
struct FileStat {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
};

// The followed file, as the follower sees it; raises FollowTrouble when it cannot be read.
class FollowedFile {
public:
    virtual ~FollowedFile() = default;
    // What the name leads to now; a file the name leads to from now on is the one read.
    virtual FileStat stat() = 0;
    // Up to `count` bytes from `offset` of the file of the last stat; fewer at its end.
    virtual std::string read(std::uint64_t offset, std::size_t count) = 0;
};

// Why following cannot go on: the file or the output cannot be used.
struct FollowTrouble {
    std::string message;  // a sentence for the user
};

enum class LogChange {
    none,      // nothing new
    appeared,  // the name leads to a file, after none at the last re-read
    grew,      // bytes were added, or bytes read as zeros are something else now
    replaced,  // the bytes read start over: another file, a shorter one, another first block
    vanished,  // the name leads to no file any more
};

class LogFollower {
public:
    // Bytes beyond `largest` are not read: no log is that large.
    LogFollower(FollowedFile& file, std::size_t largest);

    LogChange update();

    bool exists() const { return exists_; }
    const std::string& bytes() const { return bytes_; }
    // More bytes than a log can have were there to read.
    bool tooLarge() const { return tooLarge_; }
    // The first `size` bytes are read for good: zeros among them are the log's own.
    void settle(std::size_t size) { settled_ = size; }
    // Counts the times the bytes started over (another file, a shorter one, none): bytes of
    // one count only ever grow at their end.
    std::uint64_t generation() const { return generation_; }

private:
    bool sameFile(const FileStat& stat) const;
    bool headUnchanged();
    bool readUpTo(std::uint64_t size);
    void startOver(const FileStat& stat);

    FollowedFile& file_;
    std::size_t largest_;
    bool exists_ = false;
    FileStat seen_;
    std::string bytes_;
    std::size_t settled_ = 0;
    std::uint64_t generation_ = 0;
    bool tooLarge_ = false;
};

}  // namespace dmm::prn
