// Tests that start engines or probes run in a network namespace of their
// own with only loopback up: fixed ports never collide with the machine's,
// and nothing can leave it. Header-only so benchmarks can use it as well.
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace orvo::test {

// Moves the calling thread (and whatever it starts later: threads,
// processes, sockets) into a fresh network namespace and brings "lo" up.
// Returns an error text, empty on success; *previous receives a handle to
// the namespace left behind, for LeavePrivateNetwork.
inline std::string EnterPrivateNetwork(int* previous) {
  *previous = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (*previous < 0) return std::string("open current network namespace: ") + std::strerror(errno);
  if (::unshare(CLONE_NEWNET) != 0) {
    std::string err = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    ::close(*previous);
    *previous = -1;
    return err;
  }
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return std::string("socket: ") + std::strerror(errno);
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  std::string err;
  if (::ioctl(s, SIOCGIFFLAGS, &req) != 0) {
    err = std::string("read lo flags: ") + std::strerror(errno);
  } else {
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
    if (::ioctl(s, SIOCSIFFLAGS, &req) != 0) err = std::string("bring lo up: ") + std::strerror(errno);
  }
  ::close(s);
  return err;
}

// Returns the calling thread to the namespace it had before.
inline void LeavePrivateNetwork(int previous) {
  if (previous < 0) return;
  ::setns(previous, CLONE_NEWNET);
  ::close(previous);
}

}  // namespace orvo::test
