// A serial port for tests: the test puts what the line delivers into it, and reads back what
// the link sent and how it used the port.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fault/failure.h"
#include "meter/serial_port.h"

namespace dmm::testing {

class FakeSerialPort final : public SerialPort {
public:
    // What the driver holds, delivered at the next receive().
    void arrive(std::string_view bytes) {
        for (const char c : bytes) {
            pending_.push_back({Event::Kind::character, static_cast<unsigned char>(c), false});
        }
    }
    void arriveWithError(unsigned char value) {
        pending_.push_back({Event::Kind::character, value, true});
    }
    void arriveOverrun() { pending_.push_back({Event::Kind::lineError, 0, false}); }
    void arriveHangUp() { pending_.push_back({Event::Kind::hangUp, 0, false}); }

    void open(const LineSettings& settings) override {
        if (refuseOpen) {
            raiseFailure(FailureKind::deviceUnavailable, "MeterLink::open");
        }
        pending_.clear();  // the input before the opening is discarded
        opened_ = true;
        hungUp_ = false;
        lastSettings = settings;
        ++opens;
    }
    bool isOpen() const override { return opened_; }
    int waitDescriptor() const override { return opened_ && !hungUp_ ? fakeDescriptor : -1; }

    void receive(ReceiveSink& sink) override {
        ++receives;
        for (const Event& event : pending_) {
            switch (event.kind) {
                case Event::Kind::character:
                    sink.character(event.value, event.error);
                    break;
                case Event::Kind::lineError:
                    sink.lineError();
                    break;
                case Event::Kind::hangUp:
                    hungUp_ = true;
                    sink.hangUp();
                    break;
            }
        }
        pending_.clear();
    }

    std::size_t send(std::string_view bytes) override {
        std::size_t taken = bytes.size();
        if (acceptLimit) {
            taken = std::min(taken, *acceptLimit);
            *acceptLimit -= taken;
        }
        sent.append(bytes.substr(0, taken));
        return taken;
    }

    void close(std::chrono::milliseconds drainLimit) noexcept override {
        if (opened_) {
            ++closes;
            sentAtClose = sent;
            lastDrainLimit = drainLimit;
        }
        opened_ = false;
    }

    static constexpr int fakeDescriptor = 99;

    bool refuseOpen = false;
    // How many more bytes the transmit queue takes; no limit when empty.
    std::optional<std::size_t> acceptLimit;
    std::string sent;
    std::string sentAtClose;
    std::optional<LineSettings> lastSettings;
    std::chrono::milliseconds lastDrainLimit{0};
    int opens = 0;
    int closes = 0;
    int receives = 0;

private:
    struct Event {
        enum class Kind { character, lineError, hangUp } kind;
        unsigned char value;
        bool error;
    };
    std::vector<Event> pending_;
    bool opened_ = false;
    bool hungUp_ = false;
};

}  // namespace dmm::testing
