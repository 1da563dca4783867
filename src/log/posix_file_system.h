// The log's file system on POSIX files: drive A is an ordinary directory.
//
// Files are opened close-on-exec and never become a controlling terminal; symlinks are
// followed, since drive A is the operator's own directory. A partial write is continued
// until the file takes nothing more (a pipe or device without room: EAGAIN), and every call
// is retried when a signal interrupts it.
#pragma once

#include "log/file_system.h"

namespace dmm {

class PosixFileSystem final : public FileSystem {
public:
    PosixFileSystem() = default;
    ~PosixFileSystem() = default;
    PosixFileSystem(const PosixFileSystem&) = delete;
    PosixFileSystem& operator=(const PosixFileSystem&) = delete;

    int probeDirectory(const std::string& path) override;
    OpenResult openExisting(const std::string& path) override;
    int createEmpty(const std::string& path) override;
    int lockExclusive(FileHandle file) override;
    int checkName(FileHandle file) override;
    int cutToLength(FileHandle file, std::size_t length) override;
    WriteResult write(FileHandle file, std::string_view bytes) override;
    int waitDescriptor(FileHandle file) const override;
    int syncData(FileHandle file) override;
    int close(FileHandle file) override;
};

}  // namespace dmm
