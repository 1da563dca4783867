// dmmprn: reads a DMM.PRN reading log and writes its summary, a CSV table, an SVG chart or a
// chart for the terminal, or follows a log that is being written.
//
// This file and the posix_*.cpp files beside it are the parts that touch the operating
// system: this one reads the log whole, refuses to write an output over the log itself or
// over another output, writes each output in full or reports why it could not, and builds
// the parts of --follow.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <chrono>
#include <cstdlib>

#include "dmmprn/command_line.h"
#include "dmmprn/csv_table.h"
#include "dmmprn/follow_display.h"
#include "dmmprn/follow_view.h"
#include "dmmprn/log_follower.h"
#include "dmmprn/log_parser.h"
#include "dmmprn/output_look.h"
#include "dmmprn/posix_log_watch.h"
#include "dmmprn/posix_terminal_facts.h"
#include "dmmprn/run_summary.h"
#include "dmmprn/svg_chart.h"
#include "dmmprn/terminal_chart.h"
#include "dmmprn/unit_series.h"
#include "fault/failure.h"
#include "wait/posix_waiter.h"

namespace {

using dmm::prn::Options;

// A log of 8000 readings is about 330 kB; anything far larger is not one.
constexpr off_t largestLog = 16L * 1024 * 1024;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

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

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;
};

void complain(const std::string& message) {
    static_cast<void>(std::fprintf(stderr, "dmmprn: %s\n", message.c_str()));
}

std::string systemError(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

struct Input {
    std::string bytes;
    FileIdentity identity;
    std::string error;
};

// Reads up to `largestLog` + 1 bytes, so that a larger file is noticed without reading it all.
Input readInput(const std::string& path) {
    Input input;
    const bool fromStandardInput = path == dmm::prn::standardOutput;
    const int opened =
        fromStandardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (opened < 0) {
        input.error = systemError(path, errno);
        return input;
    }
    Descriptor file(fromStandardInput ? ::dup(opened) : opened);
    struct stat status {};
    if (::fstat(file.get(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            input.error = path + ": is a directory, not a reading log";
            return input;
        }
        input.identity = {status.st_dev, status.st_ino, S_ISREG(status.st_mode)};
    }
    std::vector<char> chunk(65536);
    while (input.bytes.size() <= static_cast<std::size_t>(largestLog)) {
        const ssize_t got = ::read(file.get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            input.error = systemError(path, errno);
            return input;
        }
        if (got == 0) {
            return input;
        }
        input.bytes.append(chunk.data(), static_cast<std::size_t>(got));
    }
    input.error = path + ": not a reading log: far larger than a log of 8000 readings";
    return input;
}

bool writeAll(int descriptor, std::string_view bytes, int& error) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(descriptor, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            error = errno;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

bool isFile(const struct stat& status, const FileIdentity& identity) {
    return identity.known && status.st_dev == identity.device && status.st_ino == identity.inode;
}

// The files an output must not be written over: the log, and the outputs written so far.
struct Kept {
    FileIdentity log;
    std::vector<FileIdentity> outputs;

    // What `status` is, when it is one of them.
    const char* whichOf(const struct stat& status) const {
        if (isFile(status, log)) {
            return "the log being read";
        }
        for (const auto& output : outputs) {
            if (isFile(status, output)) {
                return "an output written already";
            }
        }
        return nullptr;
    }
};

bool writeToStandardOutput(std::string_view bytes, const Kept& kept) {
    struct stat status {};
    if (::fstat(STDOUT_FILENO, &status) == 0) {
        if (const char* which = kept.whichOf(status)) {
            complain(std::string("standard output is ") + which + "; it is left as it is");
            return false;
        }
    }
    int error = 0;
    static_cast<void>(std::fflush(stdout));
    if (!writeAll(STDOUT_FILENO, bytes, error)) {
        complain(systemError("standard output", error));
        return false;
    }
    return true;
}

bool writeOutput(const std::string& path, std::string_view bytes, Kept& kept) {
    if (path == dmm::prn::standardOutput) {
        return writeToStandardOutput(bytes, kept);
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        if (const char* which = kept.whichOf(status)) {
            complain(path + ": is " + which + "; it is left as it is");
            return false;
        }
    }
    Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0) {
        complain(systemError(path, errno));
        return false;
    }
    if (::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode)) {
        kept.outputs.push_back({status.st_dev, status.st_ino, true});
    }
    int error = 0;
    if (!writeAll(file.get(), bytes, error)) {
        complain(systemError(path, error));
        return false;
    }
    if (file.close() != 0) {
        complain(systemError(path, errno));
        return false;
    }
    return true;
}

dmm::prn::OutputFacts outputFacts() {
    dmm::prn::OutputFacts facts;
    facts.terminal = dmm::prn::isTerminal(STDOUT_FILENO);
    facts.window = dmm::prn::windowSize(STDOUT_FILENO);
    facts.utf8 = dmm::prn::localeIsUtf8();
    facts.noColour = std::getenv("NO_COLOR");  // NOLINT(concurrency-mt-unsafe): one thread
    return facts;
}

std::string plotText(const dmm::prn::ParsedLog& log, const dmm::prn::ShapedRun& run,
                     const Options& options) {
    const dmm::prn::OutputFacts facts = outputFacts();
    return dmm::prn::terminalChart(
        log, run, dmm::prn::chartLook(dmm::prn::plotSize(options.plotSize, facts), facts));
}

// The log's own file must not become the output of a follow either.
bool standardOutputIsFile(const std::string& path) {
    struct stat output {};
    struct stat log {};
    return ::fstat(STDOUT_FILENO, &output) == 0 && ::stat(path.c_str(), &log) == 0 &&
           S_ISREG(output.st_mode) && output.st_dev == log.st_dev && output.st_ino == log.st_ino;
}

void writeFollowOutput(std::string_view bytes) {
    int error = 0;
    if (!writeAll(STDOUT_FILENO, bytes, error)) {
        throw dmm::prn::FollowTrouble{systemError("standard output", error)};
    }
}

int follow(const Options& options) {
    if (standardOutputIsFile(options.input)) {
        complain("standard output is the log being read; it is left as it is");
        return exitFailure;
    }
    const dmm::prn::OutputFacts facts = outputFacts();
    const auto viewText = [&](const dmm::prn::ParsedLog& log, const dmm::prn::ShapedRun& run,
                              dmm::prn::ChartSize size) {
        return options.plot ? dmm::prn::terminalChart(log, run, dmm::prn::chartLook(size, facts))
                            : dmm::prn::summaryText(log, run);
    };
    try {
        dmm::PosixWaiter waiter;
        dmm::prn::PosixFollowedFile file(options.input);
        dmm::prn::PosixChangeNotice changes(options.input);
        dmm::prn::LogFollower follower(file, static_cast<std::size_t>(largestLog));
        dmm::prn::TerminalFollowDisplay display(facts.terminal, writeFollowOutput, [&] {
            dmm::prn::OutputFacts now = facts;
            now.window = dmm::prn::windowSize(STDOUT_FILENO);
            return dmm::prn::plotSize(options.plotSize, now);
        });
        const auto steadyNow = [] {
            return dmm::Duration(std::chrono::steady_clock::now().time_since_epoch());
        };
        dmm::prn::FollowView view({follower, changes, waiter, display, steadyNow}, viewText,
                                  options.input);
        view.run();
    } catch (const dmm::ProgramEnd& end) {
        return end.exitStatus();
    } catch (const dmm::prn::FollowTrouble& trouble) {
        complain(trouble.message);
        return exitFailure;
    }
    return 0;
}

int run(const Options& options) {
    if (options.follow) {
        return follow(options);
    }
    const Input input = readInput(options.input);
    if (!input.error.empty()) {
        complain(input.error);
        return exitFailure;
    }
    auto parsed = dmm::prn::parseLog(input.bytes);
    if (const auto* notALog = std::get_if<dmm::prn::NotALog>(&parsed)) {
        complain(options.input + ": not a reading log: " + notALog->reason);
        return exitFailure;
    }
    const auto& log = std::get<dmm::prn::ParsedLog>(parsed);
    const dmm::prn::ShapedRun shaped = dmm::prn::shapeRun(log);
    Kept kept{input.identity, {}};
    bool written = true;
    if (options.csvPath) {
        written = writeOutput(*options.csvPath, dmm::prn::csvTable(log, shaped), kept) && written;
    }
    if (options.svgPath) {
        written = writeOutput(*options.svgPath, dmm::prn::svgChart(log, shaped), kept) && written;
    }
    if (options.plot) {
        written = writeOutput(std::string(dmm::prn::standardOutput), plotText(log, shaped, options),
                              kept) &&
                  written;
    }
    if (options.summary) {
        written = writeOutput(std::string(dmm::prn::standardOutput),
                              dmm::prn::summaryText(log, shaped), kept) &&
                  written;
    } else if (log.ending != dmm::prn::Ending::complete) {
        complain(options.input + ": " + dmm::prn::endingNote(log));
    }
    if (log.ending == dmm::prn::Ending::unreadable) {
        if (options.summary) {
            complain(options.input + ": " + dmm::prn::endingNote(log));
        }
        return exitFailure;
    }
    return written ? 0 : exitFailure;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    auto parsed = dmm::prn::parseCommandLine(args);
    if (std::holds_alternative<dmm::prn::ShowHelp>(parsed)) {
        int error = 0;
        if (!writeAll(STDOUT_FILENO, dmm::prn::usageText(), error)) {
            complain(systemError("standard output", error));
            return exitFailure;
        }
        return 0;
    }
    if (const auto* error = std::get_if<dmm::prn::UsageError>(&parsed)) {
        complain(error->message);
        static_cast<void>(std::fputs("Try 'dmmprn --help'.\n", stderr));
        return exitUsage;
    }
    return run(std::get<Options>(parsed));
}
