/*
 * Turns a host and port into a bound, listening, non-blocking socket and records where it ended
 * up. The constructor tries the resolved addresses in order and keeps the first that works, then
 * noteBoundAddress() asks the system for the real address and port. Failure throws FollowTrouble,
 * so a constructed object holds a listening descriptor until release() gives it away.
 */
#include "dmmprn/posix/posix_listen_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "dmmprn/follow/log_follower.h"
#include "dmmprn/output/text_forms.h"
#include "dmmprn/posix/posix_files.h"

namespace dmm::prn {
namespace {

constexpr int backlog = 128;

std::string why(int error) {
    switch (error) {
        case EADDRINUSE:
            return "the port is in use";
        case EADDRNOTAVAIL:
            return "the address is not one of this machine's";
        case EACCES:
            return "a port below 1024 needs the right to open it";
        default:
            return std::strerror(error);
    }
}

[[noreturn]] void cannotListen(const ListenAddress& address, const std::string& reason) {
    throw FollowTrouble{"cannot listen on " + visibleText(addressText(address.host, address.port)) +
                        ": " + reason};
}

// Frees the resolver's list also when cannotListen() throws out of the constructor.
struct AddressList {
    addrinfo* first = nullptr;
    AddressList() = default;
    ~AddressList() {
        if (first != nullptr) {
            freeaddrinfo(first);
        }
    }
    AddressList(const AddressList&) = delete;
    AddressList& operator=(const AddressList&) = delete;
};

}  // namespace

ListeningSocket::ListeningSocket(const ListenAddress& address) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    AddressList found;
    const std::string port = std::to_string(address.port);
    if (const int failed = getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found.first);
        failed != 0) {
        // For EAI_SYSTEM the reason is in errno; the other codes have their own texts in
        // gai_strerror().
        cannotListen(address, failed == EAI_SYSTEM ? why(errno)
                                                   : std::string("the address is not known (") +
                                                         gai_strerror(failed) + ")");
    }
    // The reason given should the list hold no address. Otherwise the last failure is reported:
    // "in use" on the first address and EACCES on the second gives the EACCES sentence.
    int error = EADDRNOTAVAIL;
    for (const addrinfo* each = found.first; each != nullptr; each = each->ai_next) {
        const int descriptor =
            socket(each->ai_family, each->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (descriptor < 0) {
            error = errno;
            continue;
        }
        const int on = 1;
        // Lets a restarted viewer bind its port while old connections linger in TIME_WAIT.
        setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(descriptor, each->ai_addr, each->ai_addrlen) == 0 &&
            listen(descriptor, backlog) == 0) {
            descriptor_ = descriptor;
            break;
        }
        // Saved before close(), which may change errno.
        error = errno;
        close(descriptor);
    }
    if (descriptor_ < 0) {
        cannotListen(address, why(error));
    }
    noteBoundAddress();
}

ListeningSocket::~ListeningSocket() {
    if (descriptor_ >= 0) {
        close(descriptor_);
    }
}

int ListeningSocket::release() {
    // The -1 left behind keeps the destructor from closing a descriptor that now has another
    // owner; the bound address stays readable.
    return std::exchange(descriptor_, -1);
}

void ListeningSocket::noteBoundAddress() {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    getsockname(descriptor_, reinterpret_cast<sockaddr*>(&bound), &length);
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    getnameinfo(reinterpret_cast<const sockaddr*>(&bound), length, host, sizeof host, service,
                sizeof service, NI_NUMERICHOST | NI_NUMERICSERV);
    boundHost_ = host;
    boundPort_ = static_cast<std::uint16_t>(std::strtoul(service, nullptr, 10));
    if (bound.ss_family == AF_INET) {
        const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(bound);
        loopbackOnly_ = (ntohl(ipv4.sin_addr.s_addr) >> 24) == 127;
    } else {
        const auto& ipv6 = reinterpret_cast<const sockaddr_in6&>(bound);
        loopbackOnly_ = IN6_IS_ADDR_LOOPBACK(&ipv6.sin6_addr) != 0;
    }
}

}  // namespace dmm::prn
