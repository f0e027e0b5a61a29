// The HTTP latency probe: a temporary engine that uses only one server,
// listening on a reserved local SOCKS port, and one HTTPS request through it.
#pragma once

#include <string>

#include "core/error.h"
#include "vpn/ping.h"

namespace orvo::vpn {

// The temporary engine's configuration: the server's outbounds, DNS and
// transport settings, one SOCKS inbound on 127.0.0.1:localPort, and routing
// that sends everything to the primary outbound.
Result<std::string> buildPingConfig(const std::string& raw, int localPort);

// One HEAD request to the connectivity endpoint through the SOCKS port;
// the time runs until the response headers arrive. Any status counts.
PingResult measureHTTPRequest(int localPort);

}  // namespace orvo::vpn
