// The listening socket of --serve: made, bound and listening before the server takes it, so
// that a port in use or an address that is not the machine's is a sentence for the user.
#pragma once

#include <cstdint>
#include <string>

#include "dmmprn/serve/listen_address.h"

namespace dmm::prn {

class ListeningSocket {
public:
    // Raises FollowTrouble when the address cannot be listened on.
    explicit ListeningSocket(const ListenAddress& address);
    ~ListeningSocket();
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    int descriptor() const { return descriptor_; }
    // Hands the descriptor on to an owner that closes it.
    int release();

    // The address and port it is bound to (the port the system chose for port 0).
    const std::string& boundHost() const { return boundHost_; }
    std::uint16_t boundPort() const { return boundPort_; }
    // Only the machine itself can connect (a loopback address).
    bool loopbackOnly() const { return loopbackOnly_; }

private:
    void noteBoundAddress();

    int descriptor_ = -1;
    std::string boundHost_;
    std::uint16_t boundPort_ = 0;
    bool loopbackOnly_ = true;
};

}  // namespace dmm::prn
