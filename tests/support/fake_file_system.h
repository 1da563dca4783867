// An in-memory file system for the reading log's tests: directories, files with their
// bytes, an exclusive lock per file, a medium of limited capacity, and failures injected
// per operation. It records every call, so a test can check what reached the "disk" and in
// which order.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "log/file_errors.h"
#include "log/file_system.h"

namespace dmm::testing {

class FakeFileSystem final : public FileSystem {
public:
    struct File {
        std::string bytes;
        bool regular = true;
        bool writable = true;
        bool directory = false;
    };

    struct Call {
        FileOperation operation;
        std::size_t size = 0;  // bytes offered, for a write
    };

    FakeFileSystem() = default;
    ~FakeFileSystem() = default;
    FakeFileSystem(const FakeFileSystem&) = delete;
    FakeFileSystem& operator=(const FakeFileSystem&) = delete;

    std::set<std::string> directories;
    std::map<std::string, File> files;
    std::size_t capacity = std::numeric_limits<std::size_t>::max();  // bytes of all files
    std::vector<Call> calls;
    // For a pipe or device: the bytes it takes before its reader makes room again; a write
    // that finds no room stops with EAGAIN. A path without an entry takes every byte.
    std::map<std::string, std::size_t> roomIn;

    // The next `times` calls of `operation` fail with `error`.
    void failNext(FileOperation operation, int error, int times = 1) {
        failures_[operation] = {error, times};
    }

    int count(FileOperation operation) const {
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const Call& call) {
            return call.operation == operation;
        }));
    }
    std::size_t openHandles() const { return handles_.size(); }
    const std::string& bytesOf(const std::string& path) { return files.at(path).bytes; }

    int probeDirectory(const std::string& path) override {
        calls.push_back({FileOperation::findDrive});
        if (const int error = injected(FileOperation::findDrive)) {
            return error;
        }
        if (directories.contains(path)) {
            return 0;
        }
        return files.contains(path) ? ENOTDIR : ENOENT;
    }

    OpenResult openExisting(const std::string& path) override {
        calls.push_back({FileOperation::open});
        if (const int error = injected(FileOperation::open)) {
            return {.error = error};
        }
        if (!directories.contains(directoryOf(path))) {
            return {.error = ENOENT};
        }
        const auto file = files.find(path);
        if (file == files.end()) {
            return {.error = ENOENT};
        }
        if (file->second.directory) {
            return {.error = EISDIR};
        }
        if (!file->second.writable) {
            return {.error = EACCES};
        }
        const int handle = nextHandle_++;
        handles_[handle] = {path, 0};
        return {.error = 0, .handle = FileHandle{handle}, .regularFile = file->second.regular};
    }

    int createEmpty(const std::string& path) override {
        calls.push_back({FileOperation::create});
        if (const int error = injected(FileOperation::create)) {
            return error;
        }
        if (!directories.contains(directoryOf(path))) {
            return ENOENT;
        }
        files.try_emplace(path);
        return 0;
    }

    int lockExclusive(FileHandle file) override {
        calls.push_back({FileOperation::lock});
        if (const int error = injected(FileOperation::lock)) {
            return error;
        }
        Handle& handle = handles_.at(static_cast<int>(file));
        for (const auto& [number, other] : handles_) {
            if (other.path == handle.path && other.locked) {
                return EWOULDBLOCK;
            }
        }
        handle.locked = true;
        return 0;
    }

    int cutToEmpty(FileHandle file) override {
        calls.push_back({FileOperation::cut});
        if (const int error = injected(FileOperation::cut)) {
            return error;
        }
        files.at(handles_.at(static_cast<int>(file)).path).bytes.clear();
        return 0;
    }

    WriteResult write(FileHandle file, std::string_view bytes) override {
        calls.push_back({FileOperation::write, bytes.size()});
        if (const int error = injected(FileOperation::write)) {
            return {.written = 0, .error = error};
        }
        Handle& handle = handles_.at(static_cast<int>(file));
        std::string& content = files.at(handle.path).bytes;
        std::size_t taken = std::min(bytes.size(), room());
        const auto pipeRoom = roomIn.find(handle.path);
        const bool outOfRoom = pipeRoom != roomIn.end() && pipeRoom->second < taken;
        if (pipeRoom != roomIn.end()) {
            taken = std::min(taken, pipeRoom->second);
            pipeRoom->second -= taken;
        }
        if (content.size() < handle.offset + taken) {
            content.resize(handle.offset + taken);
        }
        content.replace(handle.offset, taken, bytes.substr(0, taken));
        handle.offset += taken;
        return {.written = taken, .error = outOfRoom ? EAGAIN : 0};
    }

    int waitDescriptor(FileHandle file) const override { return static_cast<int>(file); }

    int syncData(FileHandle /*file*/) override {
        calls.push_back({FileOperation::sync});
        return injected(FileOperation::sync);
    }

    int close(FileHandle file) override {
        calls.push_back({FileOperation::close});
        handles_.erase(static_cast<int>(file));  // released whatever the result
        return injected(FileOperation::close);
    }

private:
    struct Handle {
        std::string path;
        std::size_t offset = 0;
        bool locked = false;
    };
    struct Injected {
        int error = 0;
        int times = 0;
    };

    static std::string directoryOf(const std::string& path) {
        const auto slash = path.rfind('/');
        return slash == std::string::npos ? "." : path.substr(0, slash);
    }

    int injected(FileOperation operation) {
        auto found = failures_.find(operation);
        if (found == failures_.end() || found->second.times == 0) {
            return 0;
        }
        --found->second.times;
        return found->second.error;
    }

    std::size_t room() const {
        std::size_t used = 0;
        for (const auto& [path, file] : files) {
            used += file.bytes.size();
        }
        return capacity > used ? capacity - used : 0;
    }

    std::map<FileOperation, Injected> failures_;
    std::map<int, Handle> handles_;
    int nextHandle_ = 3;
};

}  // namespace dmm::testing
