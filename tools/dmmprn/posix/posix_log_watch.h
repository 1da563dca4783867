// The followed log on a POSIX system: the file read with pread() on a read-only descriptor,
// and its changes seen through inotify.
//
// The notice watches the log's folder, not the file, so that a log that is created, removed
// or renamed into place is seen as well; it wakes only for events that name the log. A log
// reached through a symbolic link is written in the folder the link leads to: that folder is
// watched too, and found again whenever the link may have changed. Where a folder cannot be
// watched (it is missing or was removed, inotify is out of watches), the view re-reads the log once
// a second instead; each re-read tries the watch again, and a watch set anew counts as a change,
// since what happened before it was set sent no event. A removed folder sends no event of its
// own, so while the log is missing the view re-reads once a second, and each re-read first
// checks whether the folders are still the ones watched, letting go of one that is gone, was
// made anew or that a re-pointed link no longer leads to. A folder given as a symbolic link
// (A/DMM.PRN, A a link) can be re-pointed without an event in either folder: its own folder
// is watched too, for events that name the link. These checks make system calls, so they are
// made in refresh(), before each re-read, never in takeChange().
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

    FileStat stat() override;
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
    void refresh() override;
    std::optional<Duration> rereadInterval() override;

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
    std::vector<FolderWatch*> watches();

    std::string path_;
    FolderWatch named_;                      // the folder of the name as given
    std::optional<FolderWatch> target_;      // the folder a link leads to, when it is another
    std::optional<FolderWatch> linkFolder_;  // the folder of a named folder that is a link
    int descriptor_ = -1;
    bool changed_ = false;
    bool danglingLink_ = false;
    bool logMissing_ = false;
};

}  // namespace dmm::prn
