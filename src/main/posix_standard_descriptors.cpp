#include "main/posix_standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "posix/retry_on_interrupt.h"

namespace dmm {
namespace {

bool isClosed(int descriptor) {
    return fcntl(descriptor, F_GETFD) == -1 && errno == EBADF;
}

}  // namespace

void openClosedStandardDescriptors() {
    // In this order, so that the lowest free number, which open() takes, is the one closed.
    for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (!isClosed(descriptor)) {
            continue;
        }
        const int flags = descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY;
        const int opened = retryOnInterrupt([&] { return ::open("/dev/null", flags); });
        if (opened < 0) {
            throw std::runtime_error("cannot open /dev/null for the closed descriptor " +
                                     std::to_string(descriptor) + ": " + std::strerror(errno));
        }
        if (opened != descriptor) {  // only if another thread opened one meanwhile
            ::close(opened);
            throw std::runtime_error("/dev/null did not take the closed descriptor " +
                                     std::to_string(descriptor));
        }
    }
}

}  // namespace dmm
