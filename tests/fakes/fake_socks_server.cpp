/*
 * Runs one scripted SOCKS5 exchange on a background thread, using a loopback listener on a port
 * the system picks. serve accepts one client and reads the greeting and method list. It waits for
 * Release if replies are held, answers with no authentication, then reads and stores an IPv4
 * CONNECT request. It sends a fixed success reply and records whether the client then closes
 * without sending anything. The destructor releases, marks stopping and shuts the listener down so
 * a blocked serve returns before the join.
 */
#include "fakes/fake_socks_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace orvo::test {
namespace {

// recv may return fewer bytes than asked, so it loops; a closed peer or an error gives false.
bool readExactly(int fd, unsigned char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, buf + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

FakeSocksServer::FakeSocksServer(bool holdReplies) : released_(!holdReplies) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listenFd_, 4);
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  // The port was left at 0 for bind, so the assigned port is read back with getsockname.
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FakeSocksServer::~FakeSocksServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    released_ = true;
  }
  cv_.notify_all();
  ::shutdown(listenFd_, SHUT_RDWR);
  thread_.join();
  ::close(listenFd_);
}

void FakeSocksServer::Release() {
  std::lock_guard lock(mu_);
  released_ = true;
  cv_.notify_all();
}

bool FakeSocksServer::WaitClientClosed() {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return clientClosed_; });
}

std::vector<unsigned char> FakeSocksServer::ConnectRequest() {
  std::lock_guard lock(mu_);
  return request_;
}

void FakeSocksServer::serve() {
  int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  auto waitRelease = [&] {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return released_; });
    // Returns false when the release came only from the destructor stopping the server.
    return !stopping_;
  };
  unsigned char hello[2];
  std::vector<unsigned char> methods;
  if (readExactly(fd, hello, 2)) {
    // The second greeting byte is the number of method bytes that follow.
    methods.resize(hello[1]);
    if (readExactly(fd, methods.data(), methods.size()) && waitRelease()) {
      unsigned char choice[2] = {5, 0};
      ::send(fd, choice, 2, MSG_NOSIGNAL);
      unsigned char head[4];
      // Only address type 1 (IPv4) continues; the 6 remaining bytes are the 4 address bytes and
      // the 2 port bytes.
      if (readExactly(fd, head, 4) && head[3] == 1) {
        unsigned char rest[6];
        if (readExactly(fd, rest, 6)) {
          {
            std::lock_guard lock(mu_);
            request_.assign(head, head + 4);
            request_.insert(request_.end(), rest, rest + 6);
          }
          unsigned char ok[10] = {5, 0, 0, 1, 127, 0, 0, 1, 0, 80};
          ::send(fd, ok, sizeof ok, MSG_NOSIGNAL);
          // The client must close without sending anything.
          pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
          unsigned char extra;
          // A zero-length recv after POLLIN means an orderly close; a byte arriving first, or no
          // activity within 20 s, leaves clientClosed_ false.
          if (::poll(&p, 1, 20000) == 1 && ::recv(fd, &extra, 1, 0) == 0) {
            std::lock_guard lock(mu_);
            clientClosed_ = true;
            cv_.notify_all();
          }
        }
      }
    }
  }
  ::close(fd);
}

}  // namespace orvo::test
