/*
 * Reads the log into memory and writes outputs, either whole or as a stream that grows while the
 * log is followed. Files are compared by device and inode instead of by path, so a link or another
 * spelling of the same name is recognised. OutputFiles starts with the log's identity, adds that
 * of a regular file once it has opened it, and asks whichKept() before an open that would
 * truncate. The whole-file functions report trouble through complain() or an error string, while
 * StreamOutput throws FollowTrouble.
 */
#include "dmmprn/posix/posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "dmmprn/command_line.h"
#include "dmmprn/follow/log_follower.h"
#include "dmmprn/output/text_forms.h"
#include "wait/posix_call.h"

namespace dmm::prn {
namespace {

// Closes its descriptor on every way out of a function, early returns included. A negative value
// from a failed open may be held; the destructor leaves it alone.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return descriptor_; }
    // Closes now and reports the result: a write error may only show here.
    int close() { return ::close(std::exchange(descriptor_, -1)); }

private:
    int descriptor_;
};

// For a pipe, a terminal or a device `known` is false, and isFile() then matches nothing, so a log
// read from a pipe does not block an output.
FileIdentity identityOf(const struct stat& status) {
    return {status.st_dev, status.st_ino, S_ISREG(status.st_mode)};
}

// Both numbers are needed: an inode number is unique only within its own device.
bool isFile(const struct stat& status, const FileIdentity& identity) {
    return identity.known && status.st_dev == identity.device && status.st_ino == identity.inode;
}

}  // namespace

std::string shownName(std::string_view path) {
    return visibleReply(path);
}

void complain(const std::string& message) {
    static_cast<void>(std::fprintf(stderr, "dmmprn: %s\n", message.c_str()));
}

std::string systemError(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// The error is left empty on success, also for an empty log; bytes read before a failure stay in
// the result beside the error.
LogInput readLogInput(const std::string& path, std::size_t largest) {
    LogInput input;
    const std::string name = shownName(path);
    const bool fromStandardInput = path == standardInput;
    const int opened = fromStandardInput ? STDIN_FILENO : retryOnInterrupt([&] {
        return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    });
    if (opened < 0) {
        input.error = systemError(name, errno);
        return input;
    }
    // Standard input is duplicated, so that the copy is closed at the end and descriptor 0 stays
    // open for the process.
    Descriptor file(fromStandardInput ? ::dup(opened) : opened);
    struct stat status {};
    // A directory can be opened read-only without an error, so it is told apart here, before the
    // first read fails on it.
    if (::fstat(file.get(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            input.error = name + ": is a directory, not a reading log";
            return input;
        }
        input.identity = identityOf(status);
    }
    std::string chunk(65536, '\0');
    // The size is tested after each chunk. With a `largest` of 100000, a file of exactly that size
    // is read as 65536, 34464 and then 0 bytes and accepted; one byte more ends the loop and is
    // refused.
    while (input.bytes.size() <= largest) {
        const ssize_t got =
            retryOnInterrupt([&] { return ::read(file.get(), chunk.data(), chunk.size()); });
        if (got < 0) {
            input.error = systemError(name, errno);
            return input;
        }
        if (got == 0) {
            return input;
        }
        input.bytes.append(chunk.data(), static_cast<std::size_t>(got));
    }
    input.error = name + ": not a reading log: far larger than a log of 8000 readings";
    return input;
}

// One write may take less than it was given: if 4 of 10 bytes go out, the next turn offers the
// remaining 6. What went out before a failure is not taken back.
bool writeAll(int descriptor, std::string_view bytes, int& error) {
    while (!bytes.empty()) {
        const ssize_t put =
            retryOnInterrupt([&] { return ::write(descriptor, bytes.data(), bytes.size()); });
        if (put < 0) {
            error = errno;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

bool standardOutputIs(const std::string& path) {
    struct stat output {};
    struct stat log {};
    // Testing one side for a regular file is enough, since equal device and inode mean the same
    // file. A failed stat counts as "not the same".
    return ::fstat(STDOUT_FILENO, &output) == 0 && ::stat(path.c_str(), &log) == 0 &&
           S_ISREG(output.st_mode) && output.st_dev == log.st_dev && output.st_ino == log.st_ino;
}

StreamOutput::StreamOutput(const std::string& path, const std::string& logPath, StreamFile mode,
                           std::string_view header, Waiter& waiter)
    : name_(path == standardOutput ? "standard output" : shownName(path)) {
    if (path == standardOutput) {
        descriptor_ = STDOUT_FILENO;
    } else {
        struct stat output {};
        struct stat log {};
        // This must come before open(), which may truncate the file. An output that does not exist
        // yet fails the first stat and passes.
        if (::stat(path.c_str(), &output) == 0 && ::stat(logPath.c_str(), &log) == 0 &&
            output.st_dev == log.st_dev && output.st_ino == log.st_ino) {
            throw FollowTrouble{name_ + ": is the log being read; it is left as it is"};
        }
        open(path, mode, header);
    }
    // Made last, because the descriptor is known only now; hence the optional.
    output_.emplace(descriptor_, name_, waiter);
}

// Only a regular file that holds bytes can lose them; a FIFO or a device is written as it is.
void StreamOutput::open(const std::string& path, StreamFile mode, std::string_view header) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    struct stat existing {};
    const bool holdsBytes =
        ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode) && existing.st_size > 0;
    if (holdsBytes && mode == StreamFile::keepExisting) {
        throw FollowTrouble{name_ +
                            ": is there already; it is left as it is (--force replaces it, "
                            "--append goes on at its end)"};
    }
    // An empty or new file skips this check and keeps needsHeader_ true, so appending to it starts
    // with a header.
    if (holdsBytes && mode == StreamFile::append) {
        Descriptor reading(
            retryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
        std::string head(header.size(), '\0');
        const ssize_t got =
            reading.get() < 0 ? -1 : ::pread(reading.get(), head.data(), head.size(), 0);
        // A file shorter than the header gives a smaller count and is refused like one with other
        // contents.
        if (got != static_cast<ssize_t>(header.size()) || head != header) {
            throw FollowTrouble{name_ +
                                ": does not begin with the stream's header, so the rows cannot "
                                "go on under it; it is left as it is"};
        }
        needsHeader_ = false;
    }
    // O_TRUNC also serves keepExisting, which gets this far only when no regular file with bytes
    // was found.
    flags |= mode == StreamFile::append ? O_APPEND : O_TRUNC;
    descriptor_ = retryOnInterrupt([&] { return ::open(path.c_str(), flags, 0666); });
    if (descriptor_ < 0) {
        throw FollowTrouble{systemError(name_, errno)};
    }
    owned_ = true;
}

StreamOutput::~StreamOutput() {
    // output_ was given the descriptor, so it goes first; left to the member destructors, it would
    // outlive the close below.
    output_.reset();
    if (owned_) {
        ::close(descriptor_);
    }
}

void StreamOutput::write(std::string_view bytes) {
    output_->write(bytes);
}

// The returned words complete a sentence of the form "... is ...". Null means that the file may be
// written.
const char* OutputFiles::whichKept(const struct stat& status) const {
    if (isFile(status, log_)) {
        return "the log being read";
    }
    for (const auto& output : outputs_) {
        if (isFile(status, output)) {
            return "an output written already";
        }
    }
    return nullptr;
}

bool OutputFiles::writeToStandardOutput(std::string_view bytes) {
    struct stat status {};
    if (::fstat(STDOUT_FILENO, &status) == 0) {
        if (const char* which = whichKept(status)) {
            complain(std::string("standard output is ") + which + "; it is left as it is");
            return false;
        }
    }
    int error = 0;
    // The write below bypasses stdio, so text still in its buffer goes out first to keep the
    // order.
    static_cast<void>(std::fflush(stdout));
    if (!writeAll(STDOUT_FILENO, bytes, error)) {
        complain(systemError("standard output", error));
        return false;
    }
    return true;
}

bool OutputFiles::write(const std::string& path, std::string_view bytes) {
    if (path == standardOutput) {
        return writeToStandardOutput(bytes);
    }
    const std::string name = shownName(path);
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        if (const char* which = whichKept(status)) {
            complain(name + ": is " + which + "; it is left as it is");
            return false;
        }
    }
    Descriptor file(retryOnInterrupt(
        [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); }));
    if (file.get() < 0) {
        complain(systemError(name, errno));
        return false;
    }
    // Taken from the open descriptor, since the file may not have existed before. It is noted
    // before the bytes are written, so a later output cannot replace even a partly written one.
    if (::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode)) {
        outputs_.push_back(identityOf(status));
    }
    int error = 0;
    if (!writeAll(file.get(), bytes, error)) {
        complain(systemError(name, error));
        return false;
    }
    if (file.close() != 0) {
        complain(systemError(name, errno));
        return false;
    }
    return true;
}

}  // namespace dmm::prn
