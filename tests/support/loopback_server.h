// A real HTTP(S) server on 127.0.0.1 inside the test process (cpp-httplib),
// on a free port. Register handlers through server(), then Start(). Declare
// what handlers touch (events, captured requests) before the server, so it
// outlives the handler threads.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace orvo::testsupport {

// A self-signed certificate for 127.0.0.1 and localhost, written as PEM
// files into a fresh temporary directory (removed on destruction). Point
// ORVO_CA_BUNDLE / BuildSettings::caBundle at certPath to trust it.
class TestCertificate {
 public:
  TestCertificate();
  ~TestCertificate();
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  const std::string& certPath() const { return certPath_; }
  const std::string& keyPath() const { return keyPath_; }

 private:
  std::string dir_, certPath_, keyPath_;
};

class LoopbackServer {
 public:
  LoopbackServer();                                      // http://
  explicit LoopbackServer(const TestCertificate& cert);  // https://
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& server() { return *server_; }
  // Binds a free port and returns once the server accepts connections.
  void Start();
  // Before Start(): serve several requests per connection (by default each
  // connection carries one, so Stop() never waits for an idle client).
  // Stop() then waits up to a second for idle keep-alive connections.
  void KeepConnectionsAlive() { keepAlive_ = true; }
  // Ends stalled handlers, then stops the server (the destructor does too).
  void Stop();

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" + path (https for a TLS server).
  std::string URL(std::string_view path = "") const;

  // For handlers that must hang: blocks until Stop() or `max` passes.
  void StallUntilStopped(std::chrono::milliseconds max = std::chrono::seconds(60));

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  bool keepAlive_ = false;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
};

// A one-shot signal between a handler thread and the test.
class Event {
 public:
  void Set();
  // True when set within the timeout.
  bool WaitFor(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace orvo::testsupport
