#include "vpn/wait_port.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

namespace orvo::vpn {
namespace {

constexpr auto kDialTimeout = std::chrono::milliseconds(200);
constexpr auto kRetryPause = std::chrono::milliseconds(50);

// Uses a non-blocking socket so that connect returns EINPROGRESS and poll can bound the wait. A
// failed connect also makes the socket writable, so only SO_ERROR == 0 counts as success. The
// socket is closed on every path once it has been created.
bool connectOnce(const addrinfo* ai, std::chrono::milliseconds timeout) {
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return false;
  bool ok = false;
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
    // poll returns 0 on timeout and -1 on error, and both leave ok false.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) == 1) {
      int soErr = 0;
      socklen_t len = sizeof soErr;
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) == 0 && soErr == 0;
    }
  }
  ::close(fd);
  return ok;
}

// One dial attempt within `timeout`, over every address the host has.
bool dialTCP(std::string_view host, int port, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // The port is passed as a decimal string, so no service-name lookup is done.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  std::string h(host), p = std::to_string(port);
  if (::getaddrinfo(h.c_str(), p.c_str(), &hints, &list) != 0) return false;
  bool ok = false;
  // All addresses share one budget. With 200 ms, if the first address takes 150 ms, the next one
  // gets at most about 50 ms.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (addrinfo* ai = list; ai && !ok; ai = ai->ai_next) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // duration_cast truncates, so less than 1 ms left counts as spent and the remaining addresses
    // are skipped.
    if (left.count() <= 0) break;
    ok = connectOnce(ai, left);
  }
  ::freeaddrinfo(list);
  return ok;
}

// The caller and the detached thread share this. `done` and `result` are only touched under `mu`.
struct WarmOutcome {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Status result;
};

}  // namespace

// Each round is up to 200 ms of dialling plus a 50 ms pause, so a 1000 ms limit allows about four
// attempts. A dial begun just before the deadline can end up to 200 ms after it. A zero limit
// fails without dialling.
Status waitTCPPort(std::string_view host, int port, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (dialTCP(host, port, kDialTimeout)) return Ok();
    std::this_thread::sleep_for(kRetryPause);
  }
  return Fail("tcp port wait timeout");
}

Status warmProxyTunnel(int socksPort, std::chrono::milliseconds limit) {
  CURL* h = curl_easy_init();
  if (!h) return Fail("socks5 client: cannot create a transfer");
  auto proxy = fmt::format("socks5h://127.0.0.1:{}", socksPort);
  // Connect only: the handshake through the proxy, then nothing is sent.
  curl_easy_setopt(h, CURLOPT_URL, "http://1.1.1.1:443/");
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  // In libcurl an empty no-proxy list overrides the environment's list, so the proxy is used for
  // every host.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
  // The transfer runs off the main thread, so libcurl must not use signals for its timeouts.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The dial outlives a timed-out wait by at most a second more.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limit.count() + 1000));

  auto outcome = std::make_shared<WarmOutcome>();
  // From here on only this thread uses `h`, and it frees it after the transfer.
  std::thread([h, outcome] {
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    // Blocks until the SOCKS5 connect succeeds, fails, or hits the connect timeout set above.
    CURLcode rc = curl_easy_perform(h);
    // Closes the connection whether or not anyone still waits for it.
    curl_easy_cleanup(h);
    Status result = Ok();
    if (rc != CURLE_OK) {
      result = Fail(fmt::format("socks5 dial: {}", errbuf[0] ? errbuf : curl_easy_strerror(rc)));
    }
    // The result is published under the lock so the waiter sees `done` and `result` together.
    std::lock_guard lock(outcome->mu);
    outcome->result = std::move(result);
    outcome->done = true;
    outcome->cv.notify_all();
  }).detach();

  std::unique_lock lock(outcome->mu);
  // The predicate covers spurious wakeups and a result that arrived before the wait began. It
  // yields false only if `done` is still unset when `limit` passes.
  if (!outcome->cv.wait_for(lock, limit, [&] { return outcome->done; }))
    return Fail("proxy tunnel warm timeout");
  // The result is copied out while the lock is still held.
  return outcome->result;
}

}  // namespace orvo::vpn
