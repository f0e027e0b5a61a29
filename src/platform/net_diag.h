// Read-only network facts the connection diagnostics ask the system for:
// the interfaces with their addresses, the interface the system would use
// to reach an IPv4 address, and pinning a socket to one interface.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"

namespace orvo::platform {

struct NetInterface {
  std::string name;
  int index = 0;
  bool up = false;                     // administratively up
  std::vector<std::string> addresses;  // textual IPv4/IPv6 addresses, no prefix
};

// Interfaces in the order the system reports them.
Result<std::vector<NetInterface>> ListNetInterfaces();

// Index of the interface the system's routing would send packets for `ipv4`
// (dotted quad) out of. Fails when there is no route.
Result<int> RouteInterfaceIndex(const std::string& ipv4);

// Makes every packet of `fd` leave through `iface` (whatever the routes
// say). Usually needs privileges; the error says why it failed.
orvo::Status BindSocketToInterface(int fd, const NetInterface& iface);

}  // namespace orvo::platform
