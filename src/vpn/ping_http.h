// The HTTP latency probe: a temporary engine that uses only one server,
// listening on a reserved local SOCKS port, and one HTTPS request through it.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "applog/app_logger.h"
#include "core/error.h"
#include "platform/process.h"
#include "vpn/ping.h"

namespace orvo::vpn {

// The temporary engine's configuration: the server's outbounds, DNS and
// transport settings, one SOCKS inbound on 127.0.0.1:localPort, and routing
// that sends everything to the primary outbound.
Result<std::string> buildPingConfig(const std::string& raw, int localPort);

// A started probe engine; its output is drained and dropped. Destroying it
// kills the engine and waits for it.
class pingProcess {
 public:
  explicit pingProcess(std::unique_ptr<platform::Process> proc);
  ~pingProcess();
  pingProcess(const pingProcess&) = delete;
  pingProcess& operator=(const pingProcess&) = delete;
  int Pid() const { return proc_->Pid(); }

 private:
  std::unique_ptr<platform::Process> proc_;
  std::jthread drainOut_, drainErr_;
};

// Starts the engine on `configPath` the way the tunnel does (same
// executable, directory and asset variables).
Result<std::unique_ptr<pingProcess>> startPingProcess(const std::string& configPath,
                                                      const applog::AppLogger* logger);

// One HEAD request to the connectivity endpoint through the SOCKS port;
// the time runs until the response headers arrive. Any status counts.
PingResult measureHTTPRequest(int localPort);

}  // namespace orvo::vpn
