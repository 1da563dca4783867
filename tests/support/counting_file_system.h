// A file system that hands every call on to another one and counts the calls by operation.
#pragma once

#include <array>
#include <cstddef>

#include "log/file_errors.h"
#include "log/file_system.h"

namespace dmm::testing {

// Each operation is tallied before it is handed on, so the counts hold attempts, failed ones
// included, and the inner result comes back unchanged. Writes also add up the bytes the inner file
// system took. Both totals run from construction and are never reset, so a check on one phase has
// to compare readings from before and after it.
class CountingFileSystem final : public FileSystem {
public:
    explicit CountingFileSystem(FileSystem& inner) : inner_(inner) {}
    ~CountingFileSystem() = default;
    CountingFileSystem(const CountingFileSystem&) = delete;
    CountingFileSystem& operator=(const CountingFileSystem&) = delete;

    int count(FileOperation operation) const { return counts_.at(index(operation)); }
    std::size_t bytesWritten() const { return bytesWritten_; }

    int probeDirectory(const std::string& path) override {
        tally(FileOperation::findDrive);
        return inner_.probeDirectory(path);
    }
    OpenResult openExisting(const std::string& path) override {
        tally(FileOperation::open);
        return inner_.openExisting(path);
    }
    int createEmpty(const std::string& path) override {
        tally(FileOperation::create);
        return inner_.createEmpty(path);
    }
    int lockExclusive(FileHandle file) override {
        tally(FileOperation::lock);
        return inner_.lockExclusive(file);
    }
    int checkName(FileHandle file) override {
        tally(FileOperation::checkName);
        return inner_.checkName(file);
    }
    int cutToLength(FileHandle file, std::size_t length) override {
        tally(FileOperation::cut);
        return inner_.cutToLength(file, length);
    }
    WriteResult write(FileHandle file, std::string_view bytes) override {
        tally(FileOperation::write);
        const WriteResult result = inner_.write(file, bytes);
        // Adds what was taken, not what was offered, and does so even when an error came with it:
        // 10 bytes offered to a pipe with room for 4 count as one write and 4 bytes.
        bytesWritten_ += result.written;
        return result;
    }
    // Not tallied: it has no FileOperation here, and as a const method it could not change the
    // counts.
    int waitDescriptor(FileHandle file) const override { return inner_.waitDescriptor(file); }
    int syncData(FileHandle file) override {
        tally(FileOperation::sync);
        return inner_.syncData(file);
    }
    int close(FileHandle file) override {
        tally(FileOperation::close);
        return inner_.close(file);
    }

private:
    static std::size_t index(FileOperation operation) {
        return static_cast<std::size_t>(operation);
    }
    void tally(FileOperation operation) { ++counts_.at(index(operation)); }

    // Not owned; it must outlive this object.
    FileSystem& inner_;
    // Indexed by the enumerator's value; at() throws std::out_of_range for a value above 8, so a
    // further operation needs a larger array.
    std::array<int, 9> counts_{};
    std::size_t bytesWritten_ = 0;
};

}  // namespace dmm::testing
