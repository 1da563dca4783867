// Writes the three compiled-in paths to standard output, each ended by a NUL byte.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "main/build_paths.h"

int main() {
    for (const char* path : {dmm::build::com1Device, dmm::build::com2Device, dmm::build::driveA}) {
        if (std::fwrite(path, 1, std::strlen(path) + 1, stdout) != std::strlen(path) + 1) {
            return 1;
        }
    }
    return 0;
}
