// The file system under the reading log: the few calls the log makes on drive A.
//
// Each call reports the errno of the system call that failed (0 on success) and raises
// nothing; the log maps every errno of every operation to its failure in one table
// (file_errors.h). A FileHandle stands for one open file and OpenFile is its one owner: it
// closes the file when it goes, so a file being opened is released whatever fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace dmm {

enum class FileHandle : int {};

struct OpenResult {
    int error = 0;
    FileHandle handle{};
    bool regularFile = false;  // only a regular file can be cut; a device or a pipe cannot
    std::size_t size = 0;      // the bytes a regular file held when it was opened
};

struct WriteResult {
    std::size_t written = 0;  // bytes the file took
    int error = 0;            // what stopped it short; 0 when the file simply took no more
};

class FileSystem {
public:
    // 0 when `path` names a directory (symlinks followed), else the errno of looking it up;
    // ENOTDIR when it names something else.
    virtual int probeDirectory(const std::string& path) = 0;
    // Opens the existing file `path` for writing only, at its start, leaving it unchanged.
    virtual OpenResult openExisting(const std::string& path) = 0;
    // Creates `path` empty if it does not exist (an existing file is left alone), then
    // closes it again.
    virtual int createEmpty(const std::string& path) = 0;
    // Takes the exclusive lock of the open file without waiting: EWOULDBLOCK when another
    // open file holds it. Closing the file releases it.
    virtual int lockExclusive(FileHandle file) = 0;
    // 0 while the open file still has a name in some directory, ENOENT once it has none (it
    // was removed, or its directory was), else the errno of looking.
    virtual int checkName(FileHandle file) = 0;
    // Cuts a regular file to its first `length` bytes (it holds at least that many). The
    // file's position stays where it was.
    virtual int cutToLength(FileHandle file, std::size_t length) = 0;
    // Writes all of `bytes` at the file's position, unless something stops it short. It never
    // blocks: a pipe or device without room stops it with EAGAIN, and its waitDescriptor()
    // becomes writable when there is room again. A regular file never reports EAGAIN.
    virtual WriteResult write(FileHandle file, std::string_view bytes) = 0;
    // The descriptor to watch for room in the open file `file`.
    virtual int waitDescriptor(FileHandle file) const = 0;
    // Puts the file's data on the medium.
    virtual int syncData(FileHandle file) = 0;
    // Closes the file. The handle is released whatever the result.
    virtual int close(FileHandle file) = 0;

protected:
    FileSystem() = default;
    FileSystem(const FileSystem&) = default;
    FileSystem& operator=(const FileSystem&) = default;
    ~FileSystem() = default;
};

// The one owner of an open file: closes it at the end of its life, ignoring the result;
// close() does the same and reports the result.
class OpenFile {
public:
    OpenFile() = default;
    OpenFile(FileSystem& fileSystem, FileHandle handle)
        : fileSystem_(&fileSystem), handle_(handle) {}
    ~OpenFile() { static_cast<void>(close()); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    OpenFile(OpenFile&& other) noexcept
        : fileSystem_(std::exchange(other.fileSystem_, nullptr)), handle_(other.handle_) {}
    OpenFile& operator=(OpenFile&& other) noexcept {
        if (this != &other) {
            static_cast<void>(close());
            fileSystem_ = std::exchange(other.fileSystem_, nullptr);
            handle_ = other.handle_;
        }
        return *this;
    }

    bool isOpen() const { return fileSystem_ != nullptr; }
    FileHandle handle() const { return handle_; }

    // Closes the file if it is open: 0 or the errno of closing it. Closed afterwards.
    int close() {
        if (fileSystem_ == nullptr) {
            return 0;
        }
        return std::exchange(fileSystem_, nullptr)->close(handle_);
    }

private:
    FileSystem* fileSystem_ = nullptr;
    FileHandle handle_{};
};

}  // namespace dmm
