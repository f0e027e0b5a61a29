/*
 * The constructor binds a kernel-chosen loopback port and starts one thread. That thread accepts a
 * single connection, reads until the blank line that ends the head, stores the head in head_,
 * answers with an empty 200 and closes. Head() joins the thread before returning head_, which
 * orders the read after the thread's write.
 */
#include "support/raw_request_capture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace orvo::testsupport {

RawRequestCapture::RawRequestCapture() {
  listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zero port in addr lets the kernel pick a free port; getsockname reads it back.
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 4) != 0) {
    throw std::runtime_error("raw capture: cannot listen");
  }
  socklen_t len = sizeof addr;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] {
    pollfd p{listenFd_, POLLIN, 0};
    // The accept and each read wait at most 10 s, so the thread ends even if a test never sends
    // anything.
    if (poll(&p, 1, 10'000) <= 0) return;
    int fd = accept(listenFd_, nullptr, nullptr);
    if (fd < 0) return;
    std::string data;
    char buf[4096];
    while (data.find("\r\n\r\n") == std::string::npos) {
      pollfd c{fd, POLLIN, 0};
      if (poll(&c, 1, 10'000) <= 0) break;
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
    }
    // Without a blank line, find returns npos and substr keeps every byte read.
    head_ = data.substr(0, data.find("\r\n\r\n"));
    static const char kReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!write(fd, kReply, sizeof kReply - 1);
    close(fd);
  });
}

RawRequestCapture::~RawRequestCapture() {
  if (thread_.joinable()) {
    shutdown(listenFd_, SHUT_RDWR);
    thread_.join();
  }
  close(listenFd_);
}

std::string RawRequestCapture::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string RawRequestCapture::Head() {
  if (thread_.joinable()) thread_.join();
  return head_;
}

}  // namespace orvo::testsupport
