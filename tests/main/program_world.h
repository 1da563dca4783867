// The whole logger over fake devices, with a scripted operator and a simulated meter.
//
// Each time the program waits and nothing it waits for is there, the world takes one step:
// the operator acts if the screen shows what the next step of the plan waits for; else the
// meter answers a request that is still unanswered; else time passes for as long as the wait
// allows. A wait without limit on a world where nothing more can happen fails the test.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/program.h"
#include "support/blank_text.h"
#include "support/fake_file_system.h"
#include "support/fake_serial_port.h"
#include "support/fake_terminal.h"
#include "support/fake_time_source.h"
#include "support/scripted_waiter.h"

namespace dmm::testing {

using namespace std::chrono_literals;

class ProgramWorld {
public:
    struct Step {
        std::function<bool()> ready;
        std::function<void()> act;
    };

    static constexpr std::string_view driveA = "A";
    static constexpr auto replyTime = 133ms;  // a request and a 14-character reply at 1200 bit/s

    ProgramWorld() {
        files.directories.insert(std::string(driveA));
        terminal.inputTerminal = false;
        terminal.outputTerminal = false;
        waiter.setAdvance([this](std::optional<Duration> allowed) { return step(allowed); });
    }

    // --- the operator -------------------------------------------------------------------
    void when(std::function<bool()> ready, std::function<void()> act) {
        plan.push_back({std::move(ready), std::move(act)});
    }
    void whenRowShows(int row, std::string text, std::string keys,
                      std::function<void()> alsoDo = {}) {
        when([this, row, text = std::move(text)] { return rowText(row) == text; },
             [this, keys = std::move(keys), alsoDo = std::move(alsoDo)] {
                 if (alsoDo) {
                     alsoDo();
                 }
                 terminal.input += keys;
             });
    }
    void typeAhead(const std::string& keys) { terminal.input += keys; }

    // --- the meter ----------------------------------------------------------------------
    std::vector<std::string> replies{"DC  +1.2345 V\r"};
    bool meterSilent = false;
    int answered = 0;

    std::string replyFor(int index) const {
        return replies[static_cast<std::size_t>(index) % replies.size()];
    }

    // --- the program --------------------------------------------------------------------
    int run() { return program.run(); }

    std::string rowText(int row) const { return trimmedRow(program.console().rowText(row)); }
    std::string logBytes() const {
        const auto file = files.files.find(program.log().path());
        return file == files.files.end() ? std::string() : file->second.bytes;
    }

    FakeTerminal terminal;
    ScriptedWaiter waiter;
    FakeTimeSource time{{2000, 3, 1, 9, 5, 7, 0}};
    FakeSerialPort port;
    testing::FakeFileSystem files;
    Program program{{terminal, waiter, time, port, files, std::string(driveA)}};
    std::deque<Step> plan;
    Duration elapsed{0};

private:
    std::optional<Duration> step(std::optional<Duration> allowed) {
        if (!plan.empty() && plan.front().ready()) {
            auto act = std::move(plan.front().act);
            plan.pop_front();
            act();
            return pass(1ms);
        }
        if (answerRequest()) {
            return pass(replyTime);
        }
        if (allowed) {
            return pass(*allowed);
        }
        return std::nullopt;
    }

    bool answerRequest() {
        if (port.opens != opensSeen_) {
            // A new opening: requests of the closed link are never answered.
            opensSeen_ = port.opens;
            answered = std::max(answered, requestsIn(port.sentAtClose));
        }
        if (!port.isOpen() || meterSilent || answered >= requestsSent()) {
            return false;
        }
        port.arrive(replyFor(answered++));
        return true;
    }

    int requestsSent() const { return requestsIn(port.sent); }

    static int requestsIn(const std::string& sent) {
        int count = 0;
        for (std::size_t at = sent.find("D\r"); at != std::string::npos;
             at = sent.find("D\r", at + 2)) {
            ++count;
        }
        return count;
    }

    Duration pass(Duration duration) {
        if (elapsed > std::chrono::hours(1)) {
            throw std::logic_error("the program has waited for an hour");
        }
        time.advance(duration);
        terminal.clock += duration;
        elapsed += duration;
        return duration;
    }

    int opensSeen_ = 0;
};

}  // namespace dmm::testing
