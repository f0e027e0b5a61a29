// Short-lived HTTP clients for the latency probe and the diagnostics: one
// libcurl handle per request, no connection reuse, never the system's or
// the environment's proxy, optionally through a local SOCKS5 port (names
// resolved on the far side) or pinned to one interface.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "core/context.h"
#include "core/error.h"

namespace orvo::vpn {

struct probeRequest {
  std::string method = "GET";  // "GET" or "HEAD"
  std::string url;
  // Port of a local SOCKS5 inbound without authentication; 0 = direct.
  int socksPort = 0;
  std::chrono::milliseconds timeout{8000};
  size_t maxBodyBytes = 4096;  // the rest of a longer body is not read
  // Only open the connection (through the proxy when set), send nothing.
  bool connectOnly = false;
  // IPv4 only (the TUN checks dial from an IPv4 address).
  bool ipv4Only = false;
  // Runs on every new socket before it connects; an error refuses it and
  // becomes the request's error.
  std::function<orvo::Status(int fd)> prepareSocket;
  // Runs once connected with the local address; an error drops the
  // connection and becomes the request's error.
  std::function<orvo::Status(const std::string& localIP)> checkConnected;
};

struct probeResponse {
  long status = 0;
  std::string body;  // at most maxBodyBytes
};

// Performs the request. Cancelling ctx aborts it at once; ctx's deadline
// and req.timeout both bound it. Any HTTP status is a response.
Result<probeResponse> doProbeRequest(const Context& ctx, const probeRequest& req);

}  // namespace orvo::vpn
