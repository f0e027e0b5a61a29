// A SOCKS5 peer on loopback that the real engine cannot imitate: it can
// hold back its answers, and reports what the client sent and whether the
// client closed the connection afterwards.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvo::test {

class FakeSocksServer {
 public:
  // holdReplies: answer nothing until Release().
  explicit FakeSocksServer(bool holdReplies);
  ~FakeSocksServer();

  int port() const { return port_; }
  void Release();
  // Waits (generously) until the client's CONNECT was answered and the
  // client then closed the connection. False on time-out.
  bool WaitClientClosed();
  // The CONNECT request as received (version, command, reserved, address).
  std::vector<unsigned char> ConnectRequest();

 private:
  void serve();

  int listenFd_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  bool clientClosed_ = false;
  bool stopping_ = false;
  std::vector<unsigned char> request_;
  std::thread thread_;
};

}  // namespace orvo::test
