// The three standard descriptors, made safe to rely on before anything else runs.
//
// A program started with standard input, output or error closed would hand those numbers to
// the first descriptors it opens (a signal pipe, the serial port, the log), and the keyboard
// reads or the drawing would then go to them. Each one that is closed is opened on /dev/null
// first: a closed input then reads as an input at its end, a closed output as an output sent
// to /dev/null.
#pragma once

namespace dmm {

// Throws std::runtime_error when a closed descriptor cannot be opened on /dev/null.
void openClosedStandardDescriptors();

}  // namespace dmm
