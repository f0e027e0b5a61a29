// Pinging 60 loopback "servers" by TCP as the connection page does: three
// workers share one queue of servers, each measuring one at a time. Six of
// the servers are silent (their accept queue is full, so connection
// attempts are dropped and the probe waits out its 5-second limit), the
// rest answer at once. Without concurrency the silent ones alone would take
// 30 s; three at a time they take about 10 s. Runs in a private network
// namespace (root) so nothing else listens or answers.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "vpn/ping.h"

namespace {

constexpr int kServers = 60;
constexpr int kSilentEvery = 10;  // servers 0, 10, 20, ... are silent
constexpr int kWorkers = 3;

bool enterPrivateNetwork() {
  static bool entered = [] {
    if (unshare(CLONE_NEWNET) != 0) return false;
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(s, SIOCGIFFLAGS, &req) == 0;
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
    ok = ok && ioctl(s, SIOCSIFFLAGS, &req) == 0;
    close(s);
    return ok;
  }();
  return entered;
}

struct Server {
  int fd = -1;
  int port = 0;
  std::vector<int> fillers;  // connections that fill a silent server's queue
};

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

Server openServer(bool silent) {
  Server s;
  s.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(s.fd, silent ? 0 : 64);
  socklen_t len = sizeof a;
  getsockname(s.fd, reinterpret_cast<sockaddr*>(&a), &len);
  s.port = ntohs(a.sin_port);
  if (silent) {
    // Never accepted: once the queue is full the kernel drops new SYNs.
    for (int i = 0; i < 2; ++i) {
      int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in to = loopback(s.port);
      connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to);
      s.fillers.push_back(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // setup only, not measured
  }
  return s;
}

void BM_PingSixtyServersThreeAtATime(benchmark::State& state) {
  if (!enterPrivateNetwork()) {
    state.SkipWithError("needs root for a private network namespace");
    return;
  }
  std::vector<Server> servers;
  for (int i = 0; i < kServers; ++i) servers.push_back(openServer(i % kSilentEvery == 0));

  int answered = 0;
  for (auto _ : state) {
    std::atomic<int> next{0};
    std::atomic<int> ok{0};
    std::vector<std::jthread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&] {
        for (int i = next++; i < kServers; i = next++) {
          if (orvo::vpn::pingOneCandidate("127.0.0.1", servers[i].port, "", "tcp", nullptr).OK) ++ok;
        }
      });
    }
    workers.clear();
    answered = ok;
  }
  state.counters["answered"] = answered;
  state.counters["silent"] = kServers / kSilentEvery;
  for (auto& s : servers) {
    for (int c : s.fillers) close(c);
    close(s.fd);
  }
}
BENCHMARK(BM_PingSixtyServersThreeAtATime)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same 60 servers as the outbounds of one profile: the probe's own
// semaphore lets three measurements run at once.
void BM_BestOfSixtyCandidates(benchmark::State& state) {
  if (!enterPrivateNetwork()) {
    state.SkipWithError("needs root for a private network namespace");
    return;
  }
  std::vector<Server> servers;
  std::vector<orvo::vpn::pingCandidate> candidates;
  for (int i = 0; i < kServers; ++i) {
    servers.push_back(openServer(i % kSilentEvery == 0));
    candidates.push_back({"127.0.0.1", servers.back().port, ""});
  }
  for (auto _ : state) {
    auto best = orvo::vpn::bestPingAmong(candidates, "tcp", nullptr);
    benchmark::DoNotOptimize(best);
  }
  for (auto& s : servers) {
    for (int c : s.fillers) close(c);
    close(s.fd);
  }
}
BENCHMARK(BM_BestOfSixtyCandidates)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
