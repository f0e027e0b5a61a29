/*
 * Tests the readiness probes the tunnel service uses: waitTCPPort, which retries a TCP connect to
 * a host and port until it succeeds or the limit passes, and warmProxyTunnel, which opens one
 * connection through a SOCKS5 proxy on a local port. Listener supplies ports that are open from
 * the start or that open late from another thread. The fake SOCKS server records the CONNECT
 * request and can hold the handshake back. Each test runs in the private network namespace of the
 * base class, so port 10808 is free unless the test itself opens it.
 */
#include "vpn/wait_port.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fakes/fake_socks_server.h"
#include "support/private_network_test_base.h"

namespace orvo::vpn {
namespace {

using namespace std::chrono_literals;

// A listening socket on the loopback address of the given family.
class Listener {
 public:
  Listener(int family, int port) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      a->sin6_port = htons(static_cast<uint16_t>(port));
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a->sin_port = htons(static_cast<uint16_t>(port));
      len = sizeof *a;
    }
    // ok_ stays false if either bind or listen fails; the destructor closes the socket in both
    // cases.
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) == 0 && ::listen(fd_, 8) == 0;
  }
  ~Listener() { ::close(fd_); }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

class ReadinessProbes : public orvo::test::PrivateNetworkTest {};

TEST_F(ReadinessProbes, PortAlreadyOpenOnIPv4AndIPv6) {
  // Both listeners share port 10808 without conflict because they use different families and
  // loopback addresses.
  Listener v4(AF_INET, 10808), v6(AF_INET6, 10808);
  ASSERT_TRUE(v4.ok() && v6.ok());
  EXPECT_TRUE(waitTCPPort("127.0.0.1", 10808, 5s).has_value());
  EXPECT_TRUE(waitTCPPort("::1", 10808, 5s).has_value());
}

TEST_F(ReadinessProbes, PortThatNeverOpensTimesOut) {
  auto t0 = std::chrono::steady_clock::now();
  auto st = waitTCPPort("127.0.0.1", 10808, 400ms);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "tcp port wait timeout");
  // The probe must not give up early: at least the full 400 ms pass.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 400ms);
}

TEST_F(ReadinessProbes, PortThatOpensDuringTheWaitIsFound) {
  // Refused attempts are retried: the port opens while the wait runs.
  std::unique_ptr<Listener> late;
  std::thread opener([&] {
    std::this_thread::sleep_for(300ms);  // the scenario: a slow engine
    // Only this thread writes late, and the test reads nothing of it before the join; it holds the
    // port open until the test ends.
    late = std::make_unique<Listener>(AF_INET, 10808);
  });
  auto st = waitTCPPort("127.0.0.1", 10808, 20s);
  opener.join();
  EXPECT_TRUE(st.has_value()) << st.error().message();
}

TEST_F(ReadinessProbes, WarmUpConnectsThroughSocksToTheFixedTargetAndCloses) {
  orvo::test::FakeSocksServer socks(false);
  auto st = warmProxyTunnel(socks.port(), 15s);
  ASSERT_TRUE(st.has_value()) << st.error().message();
  // CONNECT (1) to IPv4 (1) 1.1.1.1 port 443.
  EXPECT_EQ(socks.ConnectRequest(), (std::vector<unsigned char>{5, 1, 0, 1, 1, 1, 1, 1, 0x01, 0xbb}));
  EXPECT_TRUE(socks.WaitClientClosed());
}

TEST_F(ReadinessProbes, WarmUpTimesOutAndClosesTheLateConnection) {
  orvo::test::FakeSocksServer socks(true);
  // The server holds the handshake back, so the 300 ms limit expires first.
  auto st = warmProxyTunnel(socks.port(), 300ms);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "proxy tunnel warm timeout");
  socks.Release();  // the connection completes after the caller gave up
  // After the caller has given up, the probe must still close the connection that completed late.
  EXPECT_TRUE(socks.WaitClientClosed());
}

TEST_F(ReadinessProbes, WarmUpWithoutAProxyFails) {
  // Nothing listens on 10808, so the connect is refused at once and the error differs from the
  // timeout.
  auto st = warmProxyTunnel(10808, 5s);
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().message(), "proxy tunnel warm timeout");
}

}  // namespace
}  // namespace orvo::vpn
