// The network side of the diagnostics: finding the TUN interface and
// building connections that either leave through it or go through the
// local SOCKS inbound.
#pragma once

#include <string>

#include "core/error.h"
#include "platform/net_diag.h"
#include "vpn/diagnose.h"
#include "vpn/probe_http.h"

namespace orvo::vpn {

struct tunInterface {
  platform::NetInterface iface;
  std::string address;  // the TUN address it holds
};

// The first interface holding the TUN address. Errors contain "not_found"
// (no such interface) or "not_up" (it is down).
Result<tunInterface> findTUNInterface();

// Whether the system's route to 1.1.1.1 leaves through `tun`.
bool routeUsesTUN(const tunInterface& tun);

// Socket hooks that pin a connection to the TUN interface and its address;
// a refusal's text contains "bind".
orvo::Status bindToTUN(int fd, const tunInterface& tun);
orvo::Status localAddrOnTUN(const std::string& localIP, const tunInterface& tun);

// The request skeleton of the "https" and "exit_ip" checks: through the
// TUN interface in TUN mode, through the SOCKS port otherwise.
Result<probeRequest> diagnoseHTTPClient(const diagnoseSnapshotData& snap);

// The DNS checks; an error means the check failed.
orvo::Status diagnoseTUNDNS(const Context& ctx, const std::string& name);
orvo::Status diagnoseSOCKSDNS(const Context& ctx, int socksPort, const std::string& name);

}  // namespace orvo::vpn
