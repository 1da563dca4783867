// A terminal for tests: scripted input bytes, recorded output, a settable size and clock.
#pragma once

#include <string>
#include <string_view>

#include "console/terminal.h"

namespace dmm::testing {

class FakeTerminal final : public Terminal {
public:
    int inputDescriptor() const override { return ended_ ? -1 : fakeDescriptor; }
    void readAvailable(std::string& bytes) override {
        bytes += input;
        input.clear();
        ++reads;
        if (endOfInput) {
            ended_ = true;
        }
    }
    bool inputEnded() const override { return ended_; }
    std::size_t writeSome(std::string_view bytes) override {
        ++writes;
        if (!displayTakesOutput) {
            return 0;
        }
        output += bytes;
        return bytes.size();
    }
    int outputDescriptor() const override { return fakeOutputDescriptor; }
    bool outputLost() const override { return false; }
    TerminalSize size() const override { return terminalSize; }
    bool inputIsTerminal() const override { return inputTerminal; }
    bool outputIsTerminal() const override { return outputTerminal; }
    Duration now() const override { return clock; }
    void giveBack() override { jobControl += 'G'; }
    void takeBack() override { jobControl += 'T'; }

    static constexpr int fakeDescriptor = 0;
    static constexpr int fakeOutputDescriptor = 1;

    std::string input;        // bytes that the next read takes
    bool endOfInput = false;  // the next read also finds the end of the input
    std::string output;
    bool displayTakesOutput = true;
    TerminalSize terminalSize{25, 80};
    bool inputTerminal = true;
    bool outputTerminal = true;
    Duration clock{0};
    int reads = 0;
    int writes = 0;
    std::string jobControl;  // G: given back for a stop of the program; T: taken again

private:
    bool ended_ = false;
};

}  // namespace dmm::testing
