// Local ports for the HTTP probe's temporary engines: one process-wide set
// of reserved ports so that concurrent probes never share one.
#pragma once

#include <chrono>

#include "core/error.h"

namespace orvo::vpn {

// A port the system considers free on 127.0.0.1 right now.
Result<int> freeLocalPort();
// A free port that no other running probe holds; release it when done.
Result<int> reserveLocalPort();
void releaseLocalPort(int port);
// Whether 127.0.0.1:port accepted a connection within `limit`.
bool waitPortOpen(int port, std::chrono::milliseconds limit);

}  // namespace orvo::vpn
