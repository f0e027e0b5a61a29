// A one-request HTTP server on 127.0.0.1 that keeps the request head exactly
// as received, for checks a parsing server hides (for example a header sent
// with an empty value). Replies "200 OK" with an empty body.
#pragma once

#include <string>
#include <thread>

namespace orvo::testsupport {

class RawRequestCapture {
 public:
  RawRequestCapture();  // listening on return
  ~RawRequestCapture();
  RawRequestCapture(const RawRequestCapture&) = delete;
  RawRequestCapture& operator=(const RawRequestCapture&) = delete;

  std::string URL(const std::string& path = "/") const;
  // Waits for the request (at most 10 s) and returns its head: request line
  // and header lines, "\r\n"-separated, without the final blank line.
  std::string Head();

 private:
  int listenFd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string head_;
};

}  // namespace orvo::testsupport
