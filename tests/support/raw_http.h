// A bare loopback TCP client for tests that need exact control of request
// bytes (odd Host headers) or read a response incrementally (event streams).
#pragma once

#include <chrono>
#include <string>

namespace orvo::testsupport {

class RawConn {
 public:
  explicit RawConn(int port);
  ~RawConn();
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  bool ok() const { return fd_ >= 0; }
  bool Send(const std::string& data);
  // Reads until `marker` has been seen in everything read so far (true), or
  // the timeout passes / the peer closes (false). All bytes read are kept.
  bool ReadUntil(const std::string& marker, std::chrono::milliseconds timeout);
  const std::string& Received() const { return buf_; }
  void Close();

 private:
  int fd_ = -1;
  std::string buf_;
};

}  // namespace orvo::testsupport
