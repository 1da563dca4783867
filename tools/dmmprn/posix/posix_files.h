// The viewer's files on a POSIX system: the log read whole, and each output written in full
// or not at all over a file that must be kept.
//
// An output is never written over the log being read, nor over an output written before it
// in the same run (two options naming one file, or a link to it). Every message names the
// file in its visible form, so a name holding control bytes cannot reach the terminal raw.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dmmprn/posix/posix_output.h"
#include "wait/waiter.h"

namespace dmm::prn {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;  // a regular file, so that its identity means something
};

struct LogInput {
    std::string bytes;
    FileIdentity identity;
    std::string error;  // a sentence for the user, with the file's name; empty when read
};

// Reads the log at `path` ("-": standard input), refusing one of more than `largest` bytes
// without reading it all.
LogInput readLogInput(const std::string& path, std::size_t largest);

// The outputs of one run of the viewer.
class OutputFiles {
public:
    explicit OutputFiles(FileIdentity log) : log_(log) {}

    // Writes `bytes` to `path` ("-": standard output); on failure says why on standard error.
    bool write(const std::string& path, std::string_view bytes);

private:
    bool writeToStandardOutput(std::string_view bytes);
    const char* whichKept(const struct stat& status) const;

    FileIdentity log_;
    std::vector<FileIdentity> outputs_;
};

// What the stream of --follow does with a file that is there already and holds bytes: refuse
// it (so that no earlier output is lost unasked), replace it, or go on at its end under the
// header it has (which must be the stream's own).
enum class StreamFile { keepExisting, replace, append };

// The file a stream of --follow goes to ("-": standard output), opened at once and written
// as the rows come, through the waiter (posix/posix_output.h); never the log itself. Raises
// FollowTrouble when it cannot be used.
class StreamOutput {
public:
    // `header` is the stream's header: a file appended to must begin with it.
    StreamOutput(const std::string& path, const std::string& logPath, StreamFile mode,
                 std::string_view header, Waiter& waiter);
    ~StreamOutput();
    StreamOutput(const StreamOutput&) = delete;
    StreamOutput& operator=(const StreamOutput&) = delete;

    // False when the rows go on under the header the file has.
    bool needsHeader() const { return needsHeader_; }
    void write(std::string_view bytes);

private:
    void open(const std::string& path, StreamFile mode, std::string_view header);

    std::string name_;
    int descriptor_ = -1;
    bool owned_ = false;
    bool needsHeader_ = true;
    std::optional<PosixOutput> output_;
};

// Writes all of `bytes` to `descriptor`; false with `error` set when it cannot.
bool writeAll(int descriptor, std::string_view bytes, int& error);

// Whether standard output is the regular file that `path` names.
bool standardOutputIs(const std::string& path);

// "dmmprn: " and the message on standard error.
void complain(const std::string& message);

// The message of `error` after `what`.
std::string systemError(const std::string& what, int error);

// A file's name as messages show it: no control byte of it reaches the terminal.
std::string shownName(std::string_view path);

}  // namespace dmm::prn
