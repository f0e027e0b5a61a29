// Headless transport: the page and the bridge over loopback HTTP.
//
//   GET /, static files          no token
//   POST /api/call               {"method","args"} + "Authorization: Bearer TOKEN"
//                                200 result | 422 {"error"} | 404 unknown | 400 malformed | 401
//   GET /api/events              text/event-stream: "event: name" / "data: [payload]" / ""
//
// Defences: loopback only; constant-time token check; Host must be
// 127.0.0.1:PORT or localhost:PORT (421); a foreign Origin is refused (403);
// no CORS; bodies over 1 MiB are refused (413); the token is never logged.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "app/bridge.h"
#include "core/error.h"
#include "shell/assets.h"

namespace httplib {
class Server;
}

namespace orvo::shell {

// 32 random bytes, URL-safe Base64 without padding.
std::string NewToken();

struct ListenAddress {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: ephemeral
};
// "127.0.0.1:PORT"; any other host is refused (loopback only).
Result<ListenAddress> ParseListenAddress(std::string_view text);

inline constexpr size_t kMaxBodyBytes = 1 << 20;

class HeadlessServer {
 public:
  HeadlessServer(app::Bridge& bridge, const AssetSet& assets, std::string token = NewToken());
  ~HeadlessServer();
  HeadlessServer(const HeadlessServer&) = delete;
  HeadlessServer& operator=(const HeadlessServer&) = delete;

  // Binds and serves on a thread of its own.
  Status Start(const ListenAddress& addr);
  // Ends every event stream, then the server. Idempotent.
  void Stop();

  int Port() const { return port_; }
  const std::string& Token() const { return token_; }
  // "http://127.0.0.1:PORT/?token=TOKEN"
  std::string URL() const;

  // Connected event listeners; waits until there are n (false on timeout).
  size_t ListenerCount();
  bool WaitListeners(size_t n, std::chrono::milliseconds timeout);

 private:
  struct listener;
  void routes();
  bool authorized(const std::string& header) const;
  void dropListener(const std::shared_ptr<listener>& l);

  app::Bridge& bridge_;
  const AssetSet& assets_;
  std::string token_;
  int port_ = 0;
  std::unique_ptr<httplib::Server> svr_;
  std::thread thread_;

  std::mutex listenersMu_;
  std::condition_variable listenersCv_;
  std::set<std::shared_ptr<listener>> listeners_;
  bool stopped_ = false;
};

}  // namespace orvo::shell
