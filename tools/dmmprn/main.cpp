// dmmprn: reads a DMM.PRN reading log and writes its summary, a CSV table, an SVG chart or a
// chart for the terminal, or follows a log that is being written.
//
// The composition root: the command line chooses the outputs; the files are read and written
// by posix/posix_files, and --follow is built from its parts here.
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dmmprn/broker_output.h"
#include "dmmprn/command_line.h"
#include "dmmprn/follow/follow_display.h"
#include "dmmprn/follow/follow_view.h"
#include "dmmprn/follow/log_follower.h"
#include "dmmprn/output/csv_table.h"
#include "dmmprn/output/json_lines.h"
#include "dmmprn/output/output_look.h"
#include "dmmprn/output/run_summary.h"
#include "dmmprn/output/svg_chart.h"
#include "dmmprn/output/terminal_chart.h"
#include "dmmprn/posix/posix_files.h"
#include "dmmprn/posix/posix_log_watch.h"
#include "dmmprn/posix/posix_terminal_facts.h"
#include "dmmprn/posix/posix_wall_clock.h"
#include "dmmprn/reading/log_parser.h"
#include "dmmprn/reading/unit_series.h"
#include "fault/failure.h"
#include "wait/posix_waiter.h"

namespace {

using dmm::prn::complain;
using dmm::prn::Options;
using dmm::prn::systemError;

// A log of 8000 readings is about 330 kB; anything far larger is not one.
constexpr std::size_t largestLog = std::size_t{16} * 1024 * 1024;
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

dmm::prn::OutputFacts outputFacts() {
    dmm::prn::OutputFacts facts;
    facts.terminal = dmm::prn::isTerminal(STDOUT_FILENO);
    facts.window = dmm::prn::windowSize(STDOUT_FILENO);
    facts.utf8 = dmm::prn::localeIsUtf8();
    facts.noColour = std::getenv("NO_COLOR");  // NOLINT(concurrency-mt-unsafe): one thread
    facts.term = std::getenv("TERM");          // NOLINT(concurrency-mt-unsafe)
    return facts;
}

std::string plotText(const dmm::prn::ParsedLog& log, const dmm::prn::ShapedRun& run,
                     const Options& options) {
    const dmm::prn::OutputFacts facts = outputFacts();
    return dmm::prn::terminalChart(
        log, run, dmm::prn::chartLook(dmm::prn::plotSize(options.plotSize, facts), facts));
}

void writeFollowOutput(std::string_view bytes) {
    int error = 0;
    if (!dmm::prn::writeAll(STDOUT_FILENO, bytes, error)) {
        throw dmm::prn::FollowTrouble{systemError("standard output", error)};
    }
}

int follow(const Options& options) {
    if (dmm::prn::standardOutputIs(options.input)) {
        complain("standard output is the log being read; it is left as it is");
        return exitFailure;
    }
    const dmm::prn::OutputFacts facts = outputFacts();
    const bool viewShown = options.plot || options.summary;
    dmm::prn::ViewText viewText;
    if (viewShown) {
        viewText = [&](const dmm::prn::ParsedLog& log, const dmm::prn::ShapedRun& run,
                       dmm::prn::ChartSize size) {
            return options.plot
                       ? dmm::prn::terminalChart(log, run, dmm::prn::chartLook(size, facts))
                       : dmm::prn::summaryText(log, run);
        };
    }
    try {
        std::optional<dmm::prn::StreamOutput> stream;
        dmm::prn::RowStream rows;
        if (options.csvPath) {
            stream.emplace(*options.csvPath, options.input);
            rows = [&](std::string_view bytes) { stream->write(bytes); };
        }
        dmm::PosixWaiter waiter;
        dmm::prn::PosixFollowedFile file(options.input);
        dmm::prn::PosixChangeNotice changes(options.input);
        dmm::prn::LogFollower follower(file, largestLog);
        dmm::prn::TerminalFollowDisplay display(
            facts.terminal && viewShown, writeFollowOutput, [&] {
                dmm::prn::OutputFacts now = facts;
                now.window = dmm::prn::windowSize(STDOUT_FILENO);
                return dmm::prn::plotSize(options.plotSize, now);
            });
        const dmm::prn::PosixWallClock wallClock;
        dmm::prn::FollowView view({follower, changes, waiter, display, wallClock}, viewText,
                                  options.input, rows);
        // A stop gives the terminal back as it was; going on takes it again, drawn anew.
        const dmm::JobControlActions jobControl(
            waiter, [&] { display.giveBack(); },
            [&] {
                display.takeAgain();
                view.redrawWhole();
            });
        view.run();
    } catch (const dmm::ProgramEnd& end) {
        return end.exitStatus();
    } catch (const dmm::prn::FollowTrouble& trouble) {
        complain(trouble.message);
        return exitFailure;
    }
    return 0;
}

// --mqtt of a finished log: every reading published, then an agreed end.
int publishWholeRun(const Options& options, const dmm::prn::ParsedLog& log,
                    const dmm::prn::ShapedRun& shaped, const dmm::prn::LogZone& zone) {
    try {
        dmm::PosixWaiter waiter;
        dmm::prn::BrokerOutput broker(options, waiter);
        dmm::prn::deliverWholeRun(log, shaped, zone, broker.sink());
        broker.finish();
    } catch (const dmm::ProgramEnd& end) {
        return end.exitStatus();
    } catch (const dmm::prn::FollowTrouble& trouble) {
        complain(trouble.message);
        return exitFailure;
    } catch (const dmm::prn::BrokerRefused& refusal) {
        complain(refusal.message);
        return exitFailure;
    }
    return 0;
}

int run(const Options& options) {
    if (options.follow) {
        return follow(options);
    }
    const dmm::prn::LogInput input = dmm::prn::readLogInput(options.input, largestLog);
    if (!input.error.empty()) {
        complain(input.error);
        return exitFailure;
    }
    auto parsed = dmm::prn::parseLog(input.bytes);
    if (const auto* notALog = std::get_if<dmm::prn::NotALog>(&parsed)) {
        complain(dmm::prn::shownName(options.input) + ": not a reading log: " + notALog->reason);
        return exitFailure;
    }
    const auto& log = std::get<dmm::prn::ParsedLog>(parsed);
    const dmm::prn::ShapedRun shaped = dmm::prn::shapeRun(log);
    dmm::prn::OutputFiles outputs(input.identity);
    bool written = true;
    if (options.csvPath) {
        written = outputs.write(*options.csvPath, dmm::prn::csvTable(log, shaped)) && written;
    }
    if (options.svgPath) {
        written = outputs.write(*options.svgPath, dmm::prn::svgChart(log, shaped)) && written;
    }
    const dmm::prn::UnknownZone zone;
    if (options.jsonPath) {
        written = outputs.write(*options.jsonPath,
                                dmm::prn::jsonLines(dmm::prn::runRecords(log, shaped, zone))) &&
                  written;
    }
    if (options.plot) {
        written =
            outputs.write(std::string(dmm::prn::standardOutput), plotText(log, shaped, options)) &&
            written;
    }
    if (options.summary) {
        written = outputs.write(std::string(dmm::prn::standardOutput),
                                dmm::prn::summaryText(log, shaped)) &&
                  written;
    } else if (!dmm::prn::endingNote(log).empty()) {
        complain(dmm::prn::shownName(options.input) + ": " + dmm::prn::endingNote(log));
    }
    if (log.ending == dmm::prn::Ending::unreadable) {
        if (options.summary) {
            complain(dmm::prn::shownName(options.input) + ": " + dmm::prn::endingNote(log));
        }
        return exitFailure;
    }
    if (options.mqtt) {
        const int published = publishWholeRun(options, log, shaped, zone);
        if (published != 0) {
            return published;
        }
    }
    return written ? 0 : exitFailure;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    auto parsed = dmm::prn::parseCommandLine(args);
    if (std::holds_alternative<dmm::prn::ShowHelp>(parsed)) {
        int error = 0;
        if (!dmm::prn::writeAll(STDOUT_FILENO, dmm::prn::usageText(), error)) {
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
