// The paths the program is built for: the devices that stand for COM1 and COM2, and the
// folder that stands for drive A. Each program built from main.cpp gets its own, from the
// source that cmake/build_paths.cmake generates for it.
#pragma once

namespace dmm::build {

extern const char* const com1Device;
extern const char* const com2Device;
extern const char* const driveA;

}  // namespace dmm::build
