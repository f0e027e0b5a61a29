// Readiness probes of a freshly started proxy engine.
#pragma once

#include <chrono>
#include <string_view>

#include "core/error.h"

namespace orvo::vpn {

// Retries a TCP connection to host:port (200 ms per attempt, 50 ms apart)
// until one succeeds or `limit` has passed: then "tcp port wait timeout".
Status waitTCPPort(std::string_view host, int port, std::chrono::milliseconds limit);

// One SOCKS5 CONNECT through 127.0.0.1:socksPort to 1.1.1.1:443, nothing
// sent; the connection is closed as soon as it is made, also when it
// completes after `limit` (then "proxy tunnel warm timeout").
Status warmProxyTunnel(int socksPort, std::chrono::milliseconds limit);

}  // namespace orvo::vpn
