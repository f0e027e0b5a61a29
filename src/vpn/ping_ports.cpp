/*
 * Hands out loopback ports for probe engines. freeLocalPort binds to port 0 and reads back the
 * port the kernel chose, and reserveLocalPort records it in a mutex-guarded process-wide set so
 * concurrent probes here never get the same one. The socket closes before the port is returned, so
 * another program may still take it; releaseLocalPort removes it from the set.
 */
#include "vpn/ping_ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

namespace orvo::vpn {

namespace {

std::mutex gReservedMu;
std::set<int> gReserved;

// A port already held by another probe triggers a fresh try; after this many clashes reservation
// fails.
constexpr int kReserveAttempts = 20;

}  // namespace

Result<int> freeLocalPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failf("listen tcp 127.0.0.1:0: {}", std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int err = errno;
    close(fd);
    return Failf("listen tcp 127.0.0.1:0: {}", std::strerror(err));
  }
  close(fd);
  if (addr.sin_family != AF_INET) return Fail("unexpected listener address");
  return static_cast<int>(ntohs(addr.sin_port));
}

Result<int> reserveLocalPort() {
  for (int i = 0; i < kReserveAttempts; ++i) {
    auto port = freeLocalPort();
    // A socket error is returned at once rather than retried.
    if (!port) return port;
    std::lock_guard lock(gReservedMu);
    if (gReserved.insert(*port).second) return *port;
  }
  return Fail("no free local port available");
}

void releaseLocalPort(int port) {
  std::lock_guard lock(gReservedMu);
  gReserved.erase(port);
}

}  // namespace orvo::vpn
