/*
 * Tests the low-level probes: parsing of ping program output, host:port joining, JSON encoding of
 * PingResult, TCP and ICMP probes, method checking, choosing the best of several candidates, and
 * concurrent local port reservation. Network cases run under PingNetTest, which builds on the
 * private-network fixture. Listener provides real loopback ports that accept connections without
 * answering. The ICMP argument test swaps PATH around a single icmpPing call.
 */
#include "vpn/ping.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "support/private_network_test_base.h"
#include "support/temp_data_dir.h"
#include "vpn/ping_ports.h"

namespace orvo::vpn {
namespace {

// A TCP listener on loopback that accepts connections (the kernel completes
// the handshake from the backlog) and never answers.
class Listener {
 public:
  // Binds to port 0 on the chosen family's loopback address so the kernel assigns a free port, and
  // reads it back with getsockname. The backlog of 16 lets the kernel finish handshakes that are
  // never accepted, which is all a TCP probe needs.
  explicit Listener(int family = AF_INET) {
    fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (family == AF_INET6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
      socklen_t len = sizeof a;
      listen(fd_, 16);
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
      port_ = ntohs(a.sin6_port);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
      socklen_t len = sizeof a;
      listen(fd_, 16);
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
      port_ = ntohs(a.sin_port);
    }
  }
  // Closing the socket frees the port, which is what closedPort relies on.
  ~Listener() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port nobody listens on (taken from a listener that is then closed).
int closedPort() {
  // The port is copied out before the destructor closes the socket at the end of the scope.
  Listener l;
  return l.port();
}

class PingNetTest : public test::PrivateNetworkTest {};

// The expected values show the parsing rules. Fractions are truncated (23.7 gives 23, 0.065 gives
// 0), "time<1ms" counts as 1, and matching ignores case. Only the first "time=" or "время" match
// counts. "time 0ms" without '=' or '<' does not match, and a value without a unit yields nothing.
TEST(PingOutputTest, ReadsIputilsAndWindowsOutputInEnglishAndRussian) {
  struct Case {
    const char* name;
    std::string output;
    std::optional<int64_t> ms;
  };
  const Case cases[] = {
      {"iputils reply", "64 bytes from 10.0.0.1: icmp_seq=1 ttl=57 time=23.7 ms\n", 23},
      {"iputils sub-millisecond", "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.065 ms", 0},
      {"iputils Russian", "64 байт от 10.0.0.1: icmp_seq=1 ttl=57 время=12.9 мс", 12},
      {"windows reply", "Reply from 1.2.3.4: bytes=32 time=23ms TTL=57", 23},
      {"windows under a millisecond", "Reply from 127.0.0.1: bytes=32 time<1ms TTL=128", 1},
      {"windows Russian", "Ответ от 1.2.3.4: число байт=32 время=23мс TTL=57", 23},
      {"windows Russian under a millisecond", "Ответ от 127.0.0.1: число байт=32 время<1мс TTL=128", 1},
      {"capitals", "Reply from 1.2.3.4: bytes=32 TIME=5MS TTL=57", 5},
      {"first match wins", "time=7 ms\ntime=9 ms", 7},
      {"statistics only", "1 packets transmitted, 0 received, 100% packet loss, time 0ms", std::nullopt},
      {"timeout", "Request timed out.", std::nullopt},
      {"unit missing", "time=23", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parsePingOutput(c.output), c.ms) << c.name;
  }
}

// IPv6 literals contain colons, so they are bracketed to keep the port separator unambiguous;
// hostnames and IPv4 are joined as is.
TEST(PingTest, JoinsHostAndPortWithIPv6InBrackets) {
  EXPECT_EQ(joinHostPort("example.com", 443), "example.com:443");
  EXPECT_EQ(joinHostPort("10.0.0.1", 8080), "10.0.0.1:8080");
  EXPECT_EQ(joinHostPort("::1", 443), "[::1]:443");
  EXPECT_EQ(joinHostPort("2001:db8::5", 1), "[2001:db8::5]:1");
}

TEST(PingTest, ResultEncodesMsAndOk) {
  // A value-initialised PingResult encodes as ms 0 and ok false, the same shape every failure in
  // these tests returns.
  EXPECT_EQ(json(PingResult{42, true}).dump(), R"({"ms":42,"ok":true})");
  EXPECT_EQ(json(PingResult{}).dump(), R"({"ms":0,"ok":false})");
}

TEST_F(PingNetTest, TCPProbeMeasuresAnOpenPortOnly) {
  Listener v4;
  Listener v6(AF_INET6);
  int closed = closedPort();
  struct Case {
    std::string address;
    int port;
    bool ok;
  };
  // Surrounding spaces are trimmed and "localhost" resolves. A port of 0 or below fails, and so do
  // addresses that are blank, carry a user part or a path, or are already bracketed. Each failure
  // must also report MS 0.
  const Case cases[] = {
      {"127.0.0.1", v4.port(), true},    {" 127.0.0.1 ", v4.port(), true},
      {"localhost", v4.port(), true},    {"::1", v6.port(), true},  // dialled as [::1]:port
      {"127.0.0.1", closed, false},      {"127.0.0.1", 0, false},
      {"127.0.0.1", -5, false},          {"", v4.port(), false},
      {"   ", v4.port(), false},         {"user@127.0.0.1", v4.port(), false},
      {"127.0.0.1/x", v4.port(), false}, {"[::1]", v6.port(), false},
  };
  for (const auto& c : cases) {
    auto r = tcpPing(c.address, c.port);
    EXPECT_EQ(r.OK, c.ok) << c.address << " port " << c.port;
    if (!r.OK) {
      EXPECT_EQ(r.MS, 0) << c.address;
    }
  }
}

// Only the exact lower-case string "tcp" selects a measurement; different case, other names, an
// empty string or a leading space all give the failure result even though the port is open.
TEST_F(PingNetTest, OnlyLowerCaseMethodsMeasure) {
  Listener l;
  EXPECT_TRUE(pingOneCandidate("127.0.0.1", l.port(), "", "tcp", nullptr).OK);
  for (const char* method : {"TCP", "Tcp", "HTTP", "ICMP", "", "udp", " tcp"}) {
    EXPECT_EQ(pingOneCandidate("127.0.0.1", l.port(), "{}", method, nullptr), (PingResult{0, false}))
        << method;
  }
}

TEST_F(PingNetTest, ICMPProbeMeasuresLoopbackAndFailsWithoutRoute) {
  // Only a non-negative time is asserted, since loopback round trips can round down to 0 ms.
  auto ok = icmpPing("127.0.0.1");
  EXPECT_TRUE(ok.OK);
  EXPECT_GE(ok.MS, 0);
  EXPECT_EQ(icmpPing("10.9.9.9"), (PingResult{0, false}));  // no route in the namespace
  // A blank address fails without a reply being parsed.
  EXPECT_EQ(icmpPing("  "), (PingResult{0, false}));
}

// The address reaches ping as one argument after "--": checked with a
// stand-in "ping" first on PATH that records its arguments.
TEST(ICMPArgumentsTest, AddressIsNeverReadAsAnOption) {
  // The script writes each argument it receives on its own line into the args file, then prints
  // one iputils-style reply so the result can be parsed.
  test::TempDir tmp;
  std::string dir = tmp.path();
  {
    std::ofstream script(dir + "/ping");
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << dir
           << "/args\"\necho \"64 bytes from x: icmp_seq=1 time=7.5 ms\"\n";
  }
  // owner_all includes the execute bit, so the shell script can be run as "ping".
  std::filesystem::permissions(dir + "/ping", std::filesystem::perms::owner_all);
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The temporary directory is put first on PATH so it is found before the system ping; PATH is
  // restored straight after the call so later tests run the real program.
  setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
  auto r = icmpPing(" -c 9 ");
  setenv("PATH", oldPath.c_str(), 1);

  // 7.5 ms is truncated to 7. The recorded arguments show " -c 9 " trimmed to "-c 9" and passed
  // after "--" as a single host argument, following the fixed "-c 1 -W 5".
  EXPECT_EQ(r, (PingResult{7, true}));
  std::ifstream in(dir + "/args");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "-c\n1\n-W\n5\n--\n-c 9\n");
}

TEST_F(PingNetTest, BestOfSeveralIsTheOneThatAnswers) {
  Listener answering;
  std::vector<pingCandidate> onlySecond = {
      {"127.0.0.1", closedPort(), ""}, {"127.0.0.1", answering.port(), ""}, {"127.0.0.1", closedPort(), ""}};
  // One answering candidate among refused ones is enough for success.
  auto r = bestPingAmong(onlySecond, "tcp", nullptr);
  EXPECT_TRUE(r.OK);

  std::vector<pingCandidate> none = {{"127.0.0.1", closedPort(), ""}, {"127.0.0.1", closedPort(), ""}};
  EXPECT_EQ(bestPingAmong(none, "tcp", nullptr), (PingResult{0, false}));
  // An empty candidate list gives the default failure result, not an error.
  EXPECT_EQ(bestPingAmong({}, "tcp", nullptr), (PingResult{0, false}));
}

TEST_F(PingNetTest, ConcurrentReservationsGetDifferentPorts) {
  constexpr int kProbes = 16;
  std::vector<std::future<Result<int>>> got;
  // Sixteen reservations run on separate threads at once; every one must succeed with a positive
  // port, and the set size checks that no two coincide.
  for (int i = 0; i < kProbes; ++i) got.push_back(std::async(std::launch::async, reserveLocalPort));
  std::set<int> ports;
  for (auto& f : got) {
    auto p = f.get();
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_GT(*p, 0);
    ports.insert(*p);
  }
  EXPECT_EQ(ports.size(), static_cast<size_t>(kProbes));
  // The reserved ports are handed back so they do not stay held for the rest of the run.
  for (int p : ports) releaseLocalPort(p);
}

}  // namespace
}  // namespace orvo::vpn
