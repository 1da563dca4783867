// The followed log on a POSIX system: the file read with pread() on a read-only descriptor,
// and its changes seen through inotify.
//
// The notice watches the log's folder, not the file, so that a log that is created, removed
// or renamed into place is seen as well; it wakes only for events that name the log. Where
// the folder cannot be watched (it is missing, inotify is out of watches), the view looks
// once a second instead and the watch is tried again each time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "dmmprn/follow/follow_view.h"
#include "dmmprn/follow/log_follower.h"

namespace dmm::prn {

class PosixFollowedFile final : public FollowedFile {
public:
    explicit PosixFollowedFile(std::string path);
    ~PosixFollowedFile() override;
    PosixFollowedFile(const PosixFollowedFile&) = delete;
    PosixFollowedFile& operator=(const PosixFollowedFile&) = delete;

    FileLook look() override;
    std::string read(std::uint64_t offset, std::size_t count) override;

private:
    void reopen();

    std::string path_;
    int descriptor_ = -1;
};

class PosixChangeNotice final : public ChangeNotice {
public:
    explicit PosixChangeNotice(const std::string& path);
    ~PosixChangeNotice();
    PosixChangeNotice(const PosixChangeNotice&) = delete;
    PosixChangeNotice& operator=(const PosixChangeNotice&) = delete;

    int waitDescriptor() const override { return descriptor_; }
    void collect() override;
    bool takeChange() override;
    std::optional<Duration> lookInterval() override;

private:
    void tryWatch();

    std::string folder_;
    std::string name_;
    int descriptor_ = -1;
    int watch_ = -1;
    bool changed_ = false;
};

}  // namespace dmm::prn
