// The followed log on a POSIX system: the file read with pread() on a read-only descriptor,
// and its changes seen through inotify.
//
// The notice watches the log's folder, not the file, so that a log that is created, removed
// or renamed into place is seen as well; it wakes only for events that name the log. A log
// reached through a symbolic link is written in the folder the link leads to: that folder is
// watched too, and found again whenever the link may have changed. Where a folder cannot be
// watched (it is missing or was removed, inotify is out of watches), the view looks once a
// second instead; each look tries the watch again, and a watch set anew counts as a change,
// since what happened before it was set sent no event. A removed folder sends no event of its
// own, so while the log is missing the notice also looks once a second whether its folders
// are still the ones watched, and lets go of one that is gone or was made anew.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/inotify.h>
#include <sys/types.h>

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
    // A folder watched for events that name one file in it.
    struct FolderWatch {
        std::string folder;
        std::string name;
        int watch = -1;
        dev_t device = 0;  // of the folder watched
        ino_t inode = 0;
    };

    bool tryWatch(FolderWatch& each);
    void followLink();
    bool allWatched() const;
    void take(const inotify_event& event, std::string_view name);
    void dropGoneFolders();

    std::string path_;
    FolderWatch named_;                  // the folder of the name as given
    std::optional<FolderWatch> target_;  // the folder a link leads to, when it is another
    int descriptor_ = -1;
    bool changed_ = false;
    bool danglingLink_ = false;
    bool logMissing_ = false;
};

}  // namespace dmm::prn
