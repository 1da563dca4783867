// dmmprn: reads a DMM.PRN reading log and writes its summary, a CSV table, an SVG chart or a
// chart for the terminal, or follows a log that is being written.
//
// The composition root: the command line chooses the outputs; the files are read and written
// by posix/posix_files, and --follow is built from its parts here.
#include <unistd.h>

#include <array>
#include <csignal>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dmmprn/command_line.h"
#include "dmmprn/follow/follow_display.h"
#include "dmmprn/follow/follow_view.h"
#include "dmmprn/follow/log_follower.h"
#include "dmmprn/json_outputs.h"
#include "dmmprn/output/csv_stream.h"
#include "dmmprn/output/csv_table.h"
#include "dmmprn/output/json_lines.h"
#include "dmmprn/output/output_style.h"
#include "dmmprn/output/run_summary.h"
#include "dmmprn/output/svg_chart.h"
#include "dmmprn/output/terminal_chart.h"
#include "dmmprn/output/text_forms.h"
#include "dmmprn/posix/microhttpd_server.h"
#include "dmmprn/posix/posix_files.h"
#include "dmmprn/posix/posix_listen_socket.h"
#include "dmmprn/posix/posix_log_watch.h"
#include "dmmprn/posix/posix_output.h"
#include "dmmprn/posix/posix_terminal_facts.h"
#include "dmmprn/posix/posix_wall_clock.h"
#include "dmmprn/reading/log_parser.h"
#include "dmmprn/reading/unit_series.h"
#include "dmmprn/serve/live_run.h"
#include "dmmprn/serve/page_feed.h"
#include "dmmprn/serve/web_routes.h"
#include "fault/failure.h"
#include "wait/posix_waiter.h"

namespace {

using dmm::prn::complain;
using dmm::prn::Options;
using dmm::prn::systemError;

// A log of 8000 readings is about 330 kB; anything far larger is not one.
constexpr std::size_t largestLog = std::size_t{16} * 1024 * 1024;
// The status for a file, output or broker that failed, and for a log whose ending is unreadable.
constexpr int exitFailure = 1;
// The status for a command line that cannot be carried out: one that does not parse, or a time
// zone this system does not know.
constexpr int exitUsage = 2;

// The window size is that of the moment of the call. follow() keeps the other facts for its whole
// run but measures the window again whenever the display asks for a size.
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
        log, run, dmm::prn::chartStyle(dmm::prn::plotSize(options.plotSize, facts), facts));
}

// A reader that went away ends the viewer as it ends any command-line tool: with the status
// of SIGPIPE, and without a word.
constexpr int exitReaderGone = 128 + SIGPIPE;

// The exit status of a viewer that runs from the wait: its own, or that of what ended it (a
// signal, a reader gone, a file or an output that failed, a broker that refused).
template <typename Viewer>
int viewerStatus(const Viewer& viewer) {
    // By the time a handler runs, unwinding has destroyed everything the viewer built, so a
    // message is written after its display and outputs are gone. An exception of a type not named
    // here passes through to the caller.
    try {
        return viewer();
    } catch (const dmm::ProgramEnd& end) {
        return end.exitStatus();
    } catch (const dmm::prn::ReaderGone&) {
        return exitReaderGone;
    } catch (const dmm::prn::FollowTrouble& trouble) {
        complain(trouble.message);
        return exitFailure;
    } catch (const dmm::prn::BrokerRefused& refusal) {
        complain(refusal.message);
        return exitFailure;
    }
}

dmm::prn::StreamFile streamFileMode(const Options& options) {
    // Asked first, so replacing wins should both options be set.
    if (options.force) {
        return dmm::prn::StreamFile::replace;
    }
    return options.append ? dmm::prn::StreamFile::append : dmm::prn::StreamFile::keepExisting;
}

// What --follow ends with: what the log's end tells, as for a log read whole.
int followEnd(const Options& options, const dmm::prn::ParsedLog& log) {
    const std::string note = dmm::prn::endingNote(log);
    if (!note.empty() && !options.summary) {
        complain(dmm::prn::visibleFileName(options.input) + ": " + note);
    }
    // Any ending other than unreadable gives 0, even one that has a note.
    return log.ending == dmm::prn::Ending::unreadable ? exitFailure : 0;
}

int follow(const Options& options, const dmm::prn::LogZone& zone,
           const std::optional<std::string>& password) {
    // Checked before any output is opened: a view written into the log it reads would feed the
    // follower its own output.
    if (dmm::prn::standardOutputIs(options.input)) {
        complain("standard output is the log being read; it is left as it is");
        return exitFailure;
    }
    const dmm::prn::OutputFacts facts = outputFacts();
    const bool viewShown = options.plot || options.summary;
    // Stays empty with neither --plot nor --summary. The screen is then not built either, so the
    // display's callbacks drop what they are given and the sinks alone receive the readings.
    dmm::prn::ViewText viewText;
    if (viewShown) {
        viewText = [&](const dmm::prn::ParsedLog& log, const dmm::prn::ShapedRun& run,
                       dmm::prn::ChartSize size) {
            return options.plot
                       ? dmm::prn::terminalChart(log, run, dmm::prn::chartStyle(size, facts))
                       : dmm::prn::summaryText(log, run);
        };
    }
    return viewerStatus([&] {
        // Built first and so destroyed last: the outputs, the screen and the view below all work
        // with this waiter.
        dmm::PosixWaiter waiter;
        // Declared before the CSV sink, whose callback writes through it and must not outlive it.
        std::optional<dmm::prn::StreamOutput> stream;
        std::optional<dmm::prn::CsvStream> csv;
        std::vector<dmm::prn::ReadingSink*> sinks;
        if (options.csvPath) {
            const std::string header = dmm::prn::csvHeader();
            stream.emplace(*options.csvPath, options.input, streamFileMode(options), header,
                           waiter);
            // The stream has to be open by now, because its needsHeader() decides whether the CSV
            // text begins with the header.
            csv.emplace([&](std::string_view bytes) { stream->write(bytes); },
                        stream->needsHeader());
            sinks.push_back(&*csv);
        }
        // Comes after the CSV file is opened, so trouble with that file ends the program before
        // the broker is contacted. The sinks end up in the order CSV, JSON lines, broker, as far
        // as each was asked for.
        dmm::prn::FollowJsonOutputs jsonOutputs(options, streamFileMode(options), password, waiter);
        jsonOutputs.addSinks(sinks);
        std::optional<dmm::prn::PosixOutput> screen;
        if (viewShown) {
            screen.emplace(STDOUT_FILENO, "standard output", waiter);
        }
        dmm::prn::PosixFollowedFile file(options.input);
        dmm::prn::PosixChangeNotice changes(options.input);
        dmm::prn::LogFollower follower(file, largestLog);
        dmm::prn::TerminalFollowDisplay display(
            facts.terminal && viewShown,
            [&](std::string_view bytes) {
                if (screen) {
                    screen->write(bytes);
                }
            },
            [&] {
                // The window is the one fact that is measured again, so a chart drawn after a
                // resize takes the new size; terminal, locale and colour facts stay as they were
                // at the start.
                dmm::prn::OutputFacts now = facts;
                now.window = dmm::prn::windowSize(STDOUT_FILENO);
                return dmm::prn::plotSize(options.plotSize, now);
            },
            [&](std::string_view bytes) {
                if (screen) {
                    screen->writeWhatFits(bytes);
                }
            });
        const dmm::prn::PosixWallClock wallClock;
        // Everything the view is given was built before it and so outlives it; keep that order
        // when adding a part.
        dmm::prn::FollowView view({follower, changes, waiter, display, wallClock, zone, sinks,
                                   [](const std::string& line) { complain(line); }},
                                  viewText, options.input);
        // A stop gives the terminal back as it was; going on takes it again, drawn anew.
        const dmm::WaitHold jobControl = waiter.jobControlWhileHeld([&] { display.giveBack(); },
                                                                    [&] {
                                                                        // The terminal is taken back before the redraw, so
                                                                        // that the new drawing goes to a screen the display
                                                                        // holds again.
                                                                        display.takeAgain();
                                                                        view.redrawWhole();
                                                                    });
        // view.run() returns when the following is over, with the log as last parsed. The note on
        // its ending is written before the wait for the broker, which may be long. The status
        // counts only if that wait succeeds: a refusal or a signal raises, and viewerStatus()
        // gives its status instead.
        const int status = followEnd(options, view.run());
        jsonOutputs.finish();
        return status;
    });
}

// The log file as --csv and --summary would write it now, for the page's downloads.
class FileReport final : public dmm::prn::LogReport {
public:
    // Keeps a copy of the path but a reference to the zone, which must outlive the report; the one
    // serve() passes lives in run() until serving has ended.
    FileReport(std::string path, const dmm::prn::LogZone& zone)
        : path_(std::move(path)), zone_(zone) {}

    std::optional<std::string> csv() override {
        return withLog([this](const auto& log, const auto& run) {
            return dmm::prn::csvTable(log, run, zone_);
        });
    }
    std::optional<std::string> summary() override {
        return withLog(
            [](const auto& log, const auto& run) { return dmm::prn::summaryText(log, run); });
    }

private:
    // Reads and parses the file anew for each download, so the result shows the log as it is at
    // that moment and may be ahead of the live page. A file that cannot be read, or is not a log,
    // gives nullopt rather than a message on the terminal.
    template <typename Output>
    std::optional<std::string> withLog(Output output) const {
        const dmm::prn::LogInput input = dmm::prn::readLogInput(path_, largestLog);
        if (!input.error.empty()) {
            return std::nullopt;
        }
        // Held here until the output is made, because the log pointer below points into it.
        const auto parsed = dmm::prn::parseLog(input.bytes);
        const auto* log = std::get_if<dmm::prn::ParsedLog>(&parsed);
        if (log == nullptr) {
            return std::nullopt;
        }
        return output(*log, dmm::prn::shapeRun(*log));
    }

    std::string path_;
    const dmm::prn::LogZone& zone_;
};

// Says where the page is; an address wider than the machine itself says so.
void announce(const dmm::prn::ListeningSocket& socket, const std::string& log) {
    const std::string bound = dmm::prn::addressText(socket.boundHost(), socket.boundPort());
    if (socket.loopbackOnly()) {
        complain("serving " + dmm::prn::visibleFileName(log) + " at http://" + bound +
                 "/ to this machine only; Ctrl-C ends");
        return;
    }
    std::array<char, 256> name{};
    // A name that is cut short may come without a closing zero. The array starts as zeros and its
    // last byte is kept out of the call, so the text ends in any case.
    gethostname(name.data(), name.size() - 1);
    // These two stand for every address of the machine and are no use to a reader elsewhere, so
    // the machine's name is shown in the link; a particular address is shown as bound.
    const bool any = socket.boundHost() == "0.0.0.0" || socket.boundHost() == "::";
    const std::string host = any ? std::string(name.data()) : socket.boundHost();
    complain("serving " + dmm::prn::visibleFileName(log) + " to the network on " + bound +
             ": anyone who can reach this machine can see the run at http://" +
             dmm::prn::visibleText(dmm::prn::addressText(host, socket.boundPort())) +
             "/; Ctrl-C ends");
}

int serve(const Options& options, const dmm::prn::LogZone& zone) {
    return viewerStatus([&] {
        dmm::PosixWaiter waiter;
        dmm::prn::ListeningSocket socket(*options.serve);
        // Built before the routes, the server and the feed, which all lead to it: the feed fills
        // it from the view, and the routes are built on it for the server.
        dmm::prn::LiveRun live;
        FileReport report(options.input, zone);
        dmm::prn::WebRoutes routes(live, report);
        dmm::prn::MicroHttpdServer server(socket, routes, waiter, dmm::prn::ServerLimits{});
        // The run is needed to build the server, so it learns of the server only afterwards,
        // through this callback.
        live.setOnChange([&] { server.streamsChanged(); });
        dmm::prn::StreamHeartbeat heartbeat(waiter, live);
        // The three holds are declared after the server and the heartbeat, so on the way out each
        // registration ends before the object it refers to is destroyed.
        const dmm::WaitHold serving = waiter.watchWhileHeld(server);
        const dmm::WaitHold serverTimer = waiter.runWhileHeld(server);
        const dmm::WaitHold beating = waiter.runWhileHeld(heartbeat);
        // The address is announced before the log is looked at for the first time, so it is known
        // even while there is no log yet.
        announce(socket, options.input);

        dmm::prn::PageFeed feed(live);
        dmm::prn::PosixFollowedFile file(options.input);
        dmm::prn::PosixChangeNotice changes(options.input);
        dmm::prn::LogFollower follower(file, largestLog);
        // A display that shows nothing: it is told there is no terminal and both writers drop
        // their bytes. The 80 by 24 merely answers the question for a size, as the view gets no
        // text to draw.
        dmm::prn::TerminalFollowDisplay display(
            false, [](std::string_view) {},
            [] {
                return dmm::prn::ChartSize{80, 24};
            },
            [](std::string_view) {});
        const dmm::prn::PosixWallClock wallClock;
        dmm::prn::FollowView view({follower,
                                   changes,
                                   waiter,
                                   display,
                                   wallClock,
                                   zone,
                                   {&feed},
                                   [](const std::string& line) { complain(line); }},
                                  {}, options.input);
        // Has to be set before run(), which keeps control until the view is over.
        view.followPastTheEnd();
        // The returned log is dropped: unlike in follow(), how the log ended has no say in the
        // status. A view ended by a signal leaves through viewerStatus() with the signal's status.
        view.run();
        return 0;
    });
}

// --mqtt of a finished log: every reading published, then an agreed end.
int publishWholeRun(const Options& options, const std::optional<std::string>& password,
                    const dmm::prn::ParsedLog& log, const dmm::prn::ShapedRun& shaped,
                    const dmm::prn::LogZone& zone) {
    return viewerStatus([&] {
        dmm::PosixWaiter waiter;
        dmm::prn::BrokerOutput broker(options, password, waiter);
        // Hands over all readings in one batch without asking for room(), before this function
        // waits for the broker; the wait for the acknowledgements is in finish().
        dmm::prn::deliverWholeRun(log, shaped, zone, broker.sink());
        broker.finish();
        return 0;
    });
}

// Takes the first way that fits: serve, follow, or read the log whole. An unknown zone is refused
// before any of them, and the password is fetched after --serve has branched off, since serve()
// takes none.
int run(const Options& options) {
    // Lives here, not in the block below, because the zone reference made from it is used until
    // this function returns.
    std::optional<dmm::prn::PosixLogZone> namedZone;
    if (options.logZone) {
        namedZone = dmm::prn::PosixLogZone::named(*options.logZone);
        if (!namedZone) {
            complain("--log-tz " + dmm::prn::visibleFileName(*options.logZone) +
                     ": not a time zone this system knows");
            return exitUsage;
        }
    }
    const dmm::prn::UnknownZone unknownZone;
    // The cast gives both choices the common base type, without which the expression would not
    // compile; it yields a reference, so neither zone is copied.
    const dmm::prn::LogZone& zone =
        namedZone ? static_cast<const dmm::prn::LogZone&>(*namedZone) : unknownZone;
    if (options.serve) {
        return serve(options, zone);
    }
    std::optional<std::string> password;
    // This runs outside viewerStatus() and so needs a handler of its own. For a log read whole it
    // also comes before the outputs, so a password file that cannot be read leaves no file
    // written.
    try {
        password = dmm::prn::brokerPassword(options);
    } catch (const dmm::prn::FollowTrouble& trouble) {
        complain(trouble.message);
        return exitFailure;
    }
    if (options.follow) {
        return follow(options, zone, password);
    }
    // From here on the log is read once and taken as finished; each output below is made from this
    // one parse.
    const dmm::prn::LogInput input = dmm::prn::readLogInput(options.input, largestLog);
    if (!input.error.empty()) {
        complain(input.error);
        return exitFailure;
    }
    auto parsed = dmm::prn::parseLog(input.bytes);
    if (const auto* notALog = std::get_if<dmm::prn::NotALog>(&parsed)) {
        complain(dmm::prn::visibleFileName(options.input) +
                 ": not a reading log: " + notALog->reason);
        return exitFailure;
    }
    const auto& log = std::get<dmm::prn::ParsedLog>(parsed);
    const dmm::prn::ShapedRun shaped = dmm::prn::shapeRun(log);
    dmm::prn::OutputFiles outputs(input.identity);
    bool written = true;
    if (options.csvPath) {
        // write() stands to the left of &&, so each output is tried even after an earlier one
        // failed, and one failure is remembered. If the CSV fails and the SVG succeeds, written
        // goes false, then true && false, which is false.
        written = outputs.write(*options.csvPath, dmm::prn::csvTable(log, shaped, zone)) && written;
    }
    if (options.svgPath) {
        written = outputs.write(*options.svgPath, dmm::prn::svgChart(log, shaped)) && written;
    }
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
    // The summary goes to standard output after the chart when both are asked for. Without it, a
    // note on the log's ending goes out as a complaint instead, so it does not mix with the
    // output.
    if (options.summary) {
        written = outputs.write(std::string(dmm::prn::standardOutput),
                                dmm::prn::summaryText(log, shaped)) &&
                  written;
    } else if (!dmm::prn::endingNote(log).empty()) {
        complain(dmm::prn::visibleFileName(options.input) + ": " + dmm::prn::endingNote(log));
    }
    // Comes after the outputs, so files, chart and summary are written for such a log too. It is
    // not published, though, and the status is a failure even if every write succeeded.
    if (log.ending == dmm::prn::Ending::unreadable) {
        // Without --summary the note was written in the branch above, so it is said once either
        // way.
        if (options.summary) {
            complain(dmm::prn::visibleFileName(options.input) + ": " + dmm::prn::endingNote(log));
        }
        return exitFailure;
    }
    // Publishing comes last, when the local outputs are done, so a broker that refuses does not
    // cost the user the files.
    if (options.mqtt) {
        const int published = publishWholeRun(options, password, log, shaped, zone);
        // A publishing status other than 0, such as that of a signal, wins over the 1 of a file
        // that failed earlier.
        if (published != 0) {
            return published;
        }
    }
    return written ? 0 : exitFailure;
}

}  // namespace

int main(int argc, char** argv) {
    // Skips the program's name: argc 3 gives two arguments. min() covers an argc of 0, where argv
    // + 1 would lie beyond argv + argc.
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    auto parsed = dmm::prn::parseCommandLine(args);
    if (std::holds_alternative<dmm::prn::ShowHelp>(parsed)) {
        int error = 0;
        // Help that was asked for is output like any other: it goes to standard output, and a
        // failed write makes the status 1.
        if (!dmm::prn::writeAll(STDOUT_FILENO, dmm::prn::usageText(), error)) {
            complain(systemError("standard output", error));
            return exitFailure;
        }
        return 0;
    }
    if (const auto* error = std::get_if<dmm::prn::UsageError>(&parsed)) {
        complain(error->message);
        static_cast<void>(std::fputs("Try 'dmmprn --help'.\n", stderr));
        // The complaint and the hint go out and nothing has been opened or read yet.
        return exitUsage;
    }
    // Help and usage errors have returned, so the options are what is left. run() gets a reference
    // into parsed, which lives until main ends.
    return run(std::get<Options>(parsed));
}
