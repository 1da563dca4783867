// An in-memory file system for the reading log's tests: directories, files with their
// bytes, an exclusive lock per file, a medium of limited capacity, and failures injected
// per operation. It records every call, so a test can check what reached the "disk" and in
// which order.
//
// It keeps apart what is written and what is synced, as a kernel's page cache and its medium
// do: a power cut (powerCutViews) leaves a file as its last data sync left it, or, where
// another program's journal commit made the file's new length durable meanwhile, at its
// written length with zeros wherever data was not synced. A file may lose its name while it
// is open (removeFile, removeDirectory: what `rm -rf` does) or move (renameFile); an open
// file without a name keeps taking bytes, which then reach nothing.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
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
        // What the medium holds: nullopt while that is all of `bytes` (a file set up by the
        // test, or synced and unchanged since).
        std::optional<std::string> synced = std::nullopt;
        // The shortest length the file was cut to after its last sync, if it was.
        std::optional<std::size_t> cutSinceSync = std::nullopt;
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
    // Run after every call has done its work, with the call: where a test cuts the power.
    std::function<void(const Call&)> afterCall;

    // The next `times` calls of `operation` fail with `error`.
    void failNext(FileOperation operation, int error, int times = 1) {
        failures_[operation] = {error, times};
    }
    // The call numbered `number` (counted from 1 over every operation, as in `calls`) fails
    // with `error`; `lasting`: so does every call after it, as on a medium that went bad.
    void failCall(std::size_t number, int error, bool lasting = false) {
        callFailure_ = {number, error, lasting};
    }

    int count(FileOperation operation) const {
        return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const Call& call) {
            return call.operation == operation;
        }));
    }
    std::size_t openHandles() const { return handles_.size(); }
    const std::string& bytesOf(const std::string& path) { return files.at(path).bytes; }

    // What `path` may hold on the medium after a power cut now: as its last sync left it, and
    // at its written length with the unsynced bytes as zeros. Empty when it has no file.
    std::vector<std::string> powerCutViews(const std::string& path) const {
        const auto found = files.find(path);
        if (found == files.end()) {
            return {};
        }
        const File& file = found->second;
        const std::string synced = file.synced.value_or(file.bytes);
        std::string lengthOnly = synced.substr(0, file.cutSinceSync.value_or(synced.size()));
        lengthOnly.resize(std::min(lengthOnly.size(), file.bytes.size()));
        lengthOnly.resize(file.bytes.size(), '\0');
        return {synced, lengthOnly};
    }

    // The file loses its name; open handles keep it.
    void removeFile(const std::string& path) {
        const auto found = files.find(path);
        if (found == files.end()) {
            return;
        }
        const std::string nameless = "\x01nameless " + std::to_string(++nameless_);
        for (auto& [number, handle] : handles_) {
            if (handle.path == path) {
                handle.path = nameless;
                unnamed_[nameless] = found->second;
            }
        }
        files.erase(found);
    }
    // The directory and every file in it go.
    void removeDirectory(const std::string& directory) {
        std::vector<std::string> inside;
        for (const auto& [path, file] : files) {
            if (directoryOf(path) == directory) {
                inside.push_back(path);
            }
        }
        for (const auto& path : inside) {
            removeFile(path);
        }
        directories.erase(directory);
    }
    // The file moves to `to`; open handles follow it.
    void renameFile(const std::string& from, const std::string& to) {
        files[to] = files.at(from);
        files.erase(from);
        for (auto& [number, handle] : handles_) {
            if (handle.path == from) {
                handle.path = to;
            }
        }
    }

    int probeDirectory(const std::string& path) override {
        return finish({FileOperation::findDrive}, [&] {
            if (directories.contains(path)) {
                return 0;
            }
            return files.contains(path) ? ENOTDIR : ENOENT;
        });
    }

    OpenResult openExisting(const std::string& path) override {
        OpenResult result;
        result.error = finish({FileOperation::open}, [&] {
            if (!directories.contains(directoryOf(path))) {
                return ENOENT;
            }
            const auto file = files.find(path);
            if (file == files.end()) {
                return ENOENT;
            }
            if (file->second.directory) {
                return EISDIR;
            }
            if (!file->second.writable) {
                return EACCES;
            }
            const int handle = nextHandle_++;
            handles_[handle] = {path, 0};
            result = {.error = 0,
                      .handle = FileHandle{handle},
                      .regularFile = file->second.regular,
                      .size = file->second.bytes.size()};
            return 0;
        });
        return result;
    }

    int createEmpty(const std::string& path) override {
        return finish({FileOperation::create}, [&] {
            if (!directories.contains(directoryOf(path))) {
                return ENOENT;
            }
            files.try_emplace(path);  // its entry is synced with it
            return 0;
        });
    }

    int lockExclusive(FileHandle file) override {
        return finish({FileOperation::lock}, [&] {
            Handle& handle = handles_.at(static_cast<int>(file));
            for (const auto& [number, other] : handles_) {
                if (other.path == handle.path && other.locked) {
                    return EWOULDBLOCK;
                }
            }
            handle.locked = true;
            return 0;
        });
    }

    int checkName(FileHandle file) override {
        return finish({FileOperation::checkName}, [&] {
            return unnamed_.contains(handles_.at(static_cast<int>(file)).path) ? ENOENT : 0;
        });
    }

    int cutToLength(FileHandle file, std::size_t length) override {
        return finish({FileOperation::cut}, [&] {
            File& content = fileOf(file);
            keepSynced(content);
            if (length > content.bytes.size()) {
                throw std::logic_error("a cut to more bytes than the file holds");
            }
            content.bytes.resize(length);
            content.cutSinceSync =
                std::min(content.bytes.size(), content.cutSinceSync.value_or(content.bytes.size()));
            return 0;
        });
    }

    WriteResult write(FileHandle file, std::string_view bytes) override {
        WriteResult result;
        result.error = finish({FileOperation::write, bytes.size()}, [&] {
            Handle& handle = handles_.at(static_cast<int>(file));
            File& written = fileOf(file);
            keepSynced(written);
            std::string& content = written.bytes;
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
            result.written = taken;
            return outOfRoom ? EAGAIN : 0;
        });
        return result;
    }

    int waitDescriptor(FileHandle file) const override { return static_cast<int>(file); }

    int syncData(FileHandle file) override {
        return finish({FileOperation::sync}, [&] {
            File& content = fileOf(file);
            content.synced.reset();
            content.cutSinceSync.reset();
            return 0;
        });
    }

    int close(FileHandle file) override {
        const int number = static_cast<int>(file);
        const int error = injected(FileOperation::close);
        calls.push_back({FileOperation::close});
        const std::string path = handles_.at(number).path;
        handles_.erase(number);  // released whatever the result
        if (unnamed_.contains(path) &&
            std::none_of(handles_.begin(), handles_.end(),
                         [&](const auto& h) { return h.second.path == path; })) {
            unnamed_.erase(path);  // the last close of a nameless file frees it
        }
        if (afterCall) {
            afterCall(calls.back());
        }
        return error;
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
    struct CallFailure {
        std::size_t number = 0;
        int error = 0;
        bool lasting = false;
    };

    static std::string directoryOf(const std::string& path) {
        const auto slash = path.rfind('/');
        return slash == std::string::npos ? "." : path.substr(0, slash);
    }

    // Records the call, does its work unless a failure is injected, then runs afterCall.
    template <typename Work>
    int finish(Call call, Work work) {
        int error = injected(call.operation);
        calls.push_back(call);
        if (error == 0) {
            error = work();
        }
        if (afterCall) {
            afterCall(call);
        }
        return error;
    }

    static void keepSynced(File& file) {
        if (!file.synced) {
            file.synced = file.bytes;
        }
    }

    File& fileOf(FileHandle file) {
        const std::string& path = handles_.at(static_cast<int>(file)).path;
        const auto unnamed = unnamed_.find(path);
        return unnamed != unnamed_.end() ? unnamed->second : files.at(path);
    }

    // The failure of the call about to be recorded, if one is injected.
    int injected(FileOperation operation) {
        const std::size_t number = calls.size() + 1;
        if (callFailure_.error != 0 && (number == callFailure_.number ||
                                        (callFailure_.lasting && number > callFailure_.number))) {
            return callFailure_.error;
        }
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
    CallFailure callFailure_;
    std::map<int, Handle> handles_;
    std::map<std::string, File> unnamed_;  // open files that have lost their name
    int nextHandle_ = 3;
    int nameless_ = 0;
};

}  // namespace dmm::testing
