// The meter link's receive buffer: 512 characters first in, first out, with the line-error
// and overflow flags, the hang-up mark, and the rules by which a read looks at them.
//
// The line is its producer (through ReceiveSink), readExactly its one consumer. A character
// that arrives while 512 wait is dropped and sets the overflow flag; one that came with a line
// error is stored with its top bit set and sets the line-error flag. Pure: no device, no wait.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "meter/serial_port.h"

namespace dmm {

class ReceiveBuffer final : public ReceiveSink {
public:
    static constexpr std::size_t capacity = 512;

    void character(unsigned char value, bool lineError) override;
    void lineError() override;
    void hangUp() override;

    // Empties the buffer and clears both flags and the hang-up mark.
    void reset();

    // The checks made before each character a read takes: the line-error flag raises
    // deviceIoError (57, both flags cleared), else the overflow flag raises
    // communicationBufferOverflow (69, cleared). Raised at `location`.
    void checkFlags(const char* location);
    // The oldest character, removed; nullopt when none waits.
    std::optional<unsigned char> take();

    // Something a waiting read must look at: a character, a flag or the hang-up.
    bool hasNews() const { return count_ > 0 || lineError_ || overflow_ || hungUp_; }
    bool hungUp() const { return hungUp_; }
    std::size_t size() const { return count_; }

private:
    std::array<unsigned char, capacity> slots_{};
    std::size_t first_ = 0;
    std::size_t count_ = 0;
    bool lineError_ = false;
    bool overflow_ = false;
    bool hungUp_ = false;
};

}  // namespace dmm
