/*
 * Serves the page's static files and the bridge over loopback HTTP, plus one server-sent event
 * stream per connected listener. Start installs the routes, binds, runs the httplib loop on its
 * own thread and waits until that loop reports running. Stop closes every listener, stops the loop
 * and joins the thread. Each GET /api/events creates a listener subscribed to the bridge: the
 * bridge callback queues formatted frames under the listener's mutex, and the chunked content
 * provider drains them on a server thread. listeners_ and stopped_, both guarded by listenersMu_,
 * keep a stream from registering after Stop has taken the set.
 */
#include "shell/http_server.h"

#include <deque>

#include <fmt/format.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/strings.h"

namespace orvo::shell {

namespace {

// How long an idle stream's writer waits before sending a keep-alive comment; it also bounds how
// long that writer sleeps before a failed write can end the stream.
constexpr auto kKeepAliveComment = std::chrono::seconds(15);
// Size of the server's worker pool; a connected event stream keeps one of these threads busy for
// as long as it is open.
constexpr int kServerThreads = 32;

// Sets the status and an {"error": text} body; it returns void, so handlers can end with `return
// jsonError(...)`.
void jsonError(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(EncodeJSON(ordered_json{{"error", text}}), "application/json");
}

}  // namespace

// 32 random bytes encode to 44 Base64 characters ending in one '=', so the token comes out 43
// characters long once the padding is stripped.
std::string NewToken() {
  unsigned char raw[32];
  if (RAND_bytes(raw, sizeof(raw)) != 1) std::abort();  // no randomness: nothing is safe
  // 64 bytes hold the 44 encoded characters plus the NUL that EVP_EncodeBlock appends.
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, raw, sizeof(raw));
  std::string out(reinterpret_cast<char*>(b64), static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  // Switches to the URL-safe alphabet so the token can sit in URL()'s query string without
  // escaping.
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

Result<ListenAddress> ParseListenAddress(std::string_view text) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return Failf("listen address {:?}: want 127.0.0.1:PORT", text);
  std::string_view host = text.substr(0, colon);
  std::string_view port = text.substr(colon + 1);
  if (host != "127.0.0.1") return Failf("listen address {:?}: only 127.0.0.1 is allowed", text);
  // At most five digits keeps p within 99999, so the accumulation cannot overflow before the 65535
  // check.
  if (port.empty() || port.size() > 5) return Failf("listen address {:?}: bad port", text);
  int p = 0;
  // Digits only, so signs and spaces fail; "0" passes and makes Start bind an ephemeral port.
  for (char c : port) {
    if (c < '0' || c > '9') return Failf("listen address {:?}: bad port", text);
    p = p * 10 + (c - '0');
  }
  if (p > 65535) return Failf("listen address {:?}: bad port", text);
  return ListenAddress{std::string(host), p};
}

// One connected event stream: frames queue here until its writer sends them.
struct HeadlessServer::listener {
  std::mutex mu;
  std::condition_variable cv;
  // Complete SSE frames appended by the bridge callback and taken all at once by the writer.
  std::deque<std::string> frames;
  // Set by Stop or dropListener; after that the callback discards new frames and the writer ends
  // the response.
  bool closed = false;
  // The handle returned by bridge_.Subscribe, needed to unsubscribe.
  uint64_t sinkID = 0;
};

HeadlessServer::HeadlessServer(app::Bridge& bridge, const AssetSet& assets, std::string token)
    : bridge_(bridge), assets_(assets), token_(std::move(token)), svr_(std::make_unique<httplib::Server>()) {}

HeadlessServer::~HeadlessServer() { Stop(); }

std::string HeadlessServer::URL() const {
  return fmt::format("http://127.0.0.1:{}/?token={}", port_, token_);
}

// Accepts "Bearer <token>" with the scheme matched case-insensitively; the length check comes
// first so CRYPTO_memcmp compares exactly token_.size() bytes in constant time. A 43-character
// token needs a 50-character header.
bool HeadlessServer::authorized(const std::string& header) const {
  constexpr std::string_view kScheme = "bearer ";
  if (header.size() != kScheme.size() + token_.size()) return false;
  if (!EqualFoldASCII(std::string_view(header).substr(0, kScheme.size()), kScheme)) return false;
  return CRYPTO_memcmp(header.data() + kScheme.size(), token_.data(), token_.size()) == 0;
}

Status HeadlessServer::Start(const ListenAddress& addr) {
  if (addr.host != "127.0.0.1") return Fail("headless: only 127.0.0.1 is allowed");
  // The pool factory has to be in place before the loop starts accepting connections.
  svr_->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  // httplib refuses bodies over this limit before any handler runs.
  svr_->set_payload_max_length(kMaxBodyBytes);
  // The library's listen backlog is small: let pages keep their connections
  // instead of opening new ones for every call.
  svr_->set_keep_alive_max_count(1000);
  // Routes are installed before binding so handlers exist for the first request.
  routes();
  int port = addr.port;
  // Port 0 lets bind_to_any_port choose a free port and return it; a negative result means the
  // bind failed.
  if (port == 0) {
    port = svr_->bind_to_any_port(addr.host);
    if (port < 0) return Fail("headless: cannot bind 127.0.0.1");
  } else if (!svr_->bind_to_port(addr.host, port)) {
    return Failf("headless: cannot bind 127.0.0.1:{}", port);
  }
  // The pre-routing Host check and URL() both read port_, so it is set before the loop starts
  // serving.
  port_ = port;
  // listen_after_bind blocks on this thread until svr_->stop().
  thread_ = std::thread([this] { svr_->listen_after_bind(); });
  // stop() is ignored until the loop runs: wait for it, so that a quick Stop
  // cannot leave the loop running forever.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls every millisecond for up to 10 seconds; on timeout Stop still runs, so the thread is
  // joined.
  while (!svr_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      Stop();
      return Fail("headless: the server did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return Ok();
}

void HeadlessServer::Stop() {
  std::set<std::shared_ptr<listener>> open;
  {
    std::lock_guard lock(listenersMu_);
    // A second call, including the destructor's after an explicit Stop, returns here.
    if (stopped_) return;
    stopped_ = true;
    // Taking the set while holding listenersMu_ ends registration; the /api/events handler checks
    // stopped_ under the same lock, so no new listener can appear after this point.
    open.swap(listeners_);
  }
  for (const auto& l : open) {
    // Unsubscribing first means no more frames are queued while the listener closes.
    bridge_.Unsubscribe(l->sinkID);
    std::lock_guard lock(l->mu);
    l->closed = true;
    // Wakes a writer blocked in wait_for so it calls sink.done() at once instead of waiting out
    // the keep-alive period.
    l->cv.notify_all();
  }
  svr_->stop();
  if (thread_.joinable()) thread_.join();
  // Wakes WaitListeners callers; listeners_ is now empty, so a wait for 0 succeeds.
  listenersCv_.notify_all();
}

size_t HeadlessServer::ListenerCount() {
  std::lock_guard lock(listenersMu_);
  return listeners_.size();
}

bool HeadlessServer::WaitListeners(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(listenersMu_);
  // The predicate asks for exactly n, so waiting for 2 while 3 are connected times out.
  return listenersCv_.wait_for(lock, timeout, [&] { return listeners_.size() == n; });
}

// Runs when a stream's response ends. l->mu and listenersMu_ are taken one after the other and are
// never held together.
void HeadlessServer::dropListener(const std::shared_ptr<listener>& l) {
  bridge_.Unsubscribe(l->sinkID);
  {
    std::lock_guard lock(l->mu);
    l->closed = true;
  }
  std::lock_guard lock(listenersMu_);
  listeners_.erase(l);
  listenersCv_.notify_all();
}

void HeadlessServer::routes() {
  // Every request: the Host must name this server (stops DNS rebinding) and
  // an Origin, when sent, must be the server's own.
  svr_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    std::string host = ToLowerASCII(req.get_header_value("Host"));
    if (host != fmt::format("127.0.0.1:{}", port_) && host != fmt::format("localhost:{}", port_)) {
      jsonError(res, 421, "misdirected request");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + host) {
      jsonError(res, 403, "foreign origin");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Unhandled lets normal routing continue.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Adds the same security headers to every routed response, including error replies.
  svr_->set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Content-Security-Policy", std::string(kPageCSP));
  });

  svr_->Post("/api/call", [this](const httplib::Request& req, httplib::Response& res) {
    // Set before the auth check so that error replies are not cached either.
    res.set_header("Cache-Control", "no-store");
    if (!authorized(req.get_header_value("Authorization"))) return jsonError(res, 401, "unauthorized");
    auto body = DecodeOrderedJSON(req.body);
    if (!body || !body->is_object()) return jsonError(res, 400, "body must be a JSON object");
    auto method = body->find("method");
    if (method == body->end() || !method->is_string() || method->get<std::string>().empty()) {
      return jsonError(res, 400, "method must be a name");
    }
    // Without "args", the call gets an empty list, so {"method":"X"} calls X with [].
    ordered_json args = ordered_json::array();
    if (auto a = body->find("args"); a != body->end()) {
      if (!a->is_array()) return jsonError(res, 400, "args must be a list");
      args = *a;
    }
    auto out = bridge_.Call(method->get<std::string>(), args);
    switch (out.status) {
      case app::CallStatus::Ok:
        res.status = 200;
        res.set_content(EncodeJSON(out.value), "application/json");
        return;
      case app::CallStatus::OperationError:
        return jsonError(res, 422, out.error);
      case app::CallStatus::UnknownMethod:
        return jsonError(res, 404, out.error);
      case app::CallStatus::BadArguments:
        return jsonError(res, 400, out.error);
    }
  });

  svr_->Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
    if (!authorized(req.get_header_value("Authorization"))) return jsonError(res, 401, "unauthorized");
    // The shared_ptr is held by the set, the bridge callback and the provider, so the listener
    // outlives whichever of them lets go first.
    auto l = std::make_shared<listener>();
    {
      std::lock_guard lock(listenersMu_);
      // The stopped_ check, the subscription and the insertion happen under one lock, so Stop
      // either refuses this stream or finds it in the set.
      if (stopped_) return jsonError(res, 503, "stopping");
      l->sinkID = bridge_.Subscribe([l](const std::string& name, const ordered_json& payload) {
        // Event "saved" with payload {"id":1} becomes "event: saved\ndata: {\"id\":1}\n\n".
        std::string frame = fmt::format("event: {}\ndata: {}\n\n", name, EncodeJSON(payload));
        std::lock_guard lock(l->mu);
        if (l->closed) return;
        l->frames.push_back(std::move(frame));
        l->cv.notify_one();
      });
      listeners_.insert(l);
      listenersCv_.notify_all();
    }
    res.set_header("Cache-Control", "no-store");
    // Captured by value into a mutable lambda, so the first provider call sends ": connected" at
    // once and opens the stream before any event arrives.
    bool greeted = false;
    res.set_chunked_content_provider(
        "text/event-stream",
        [l, greeted](size_t, httplib::DataSink& sink) mutable {
          if (!greeted) {
            greeted = true;
            constexpr std::string_view hello = ": connected\n\n";
            return sink.write(hello.data(), hello.size());
          }
          std::deque<std::string> out;
          {
            std::unique_lock lock(l->mu);
            // Returns when the listener closes, when frames arrive, or after 15 seconds with
            // nothing.
            l->cv.wait_for(lock, kKeepAliveComment, [&] { return l->closed || !l->frames.empty(); });
            if (l->closed) {
              sink.done();
              return true;
            }
            // Takes every queued frame so the socket writes happen without l->mu, and a slow
            // client never blocks the bridge callback.
            out.swap(l->frames);
          }
          // The comment doubles as a probe: a closed listener fails the write.
          if (out.empty()) out.emplace_back(": keep-alive\n\n");
          for (const auto& f : out) {
            // A false return makes httplib end the stream.
            if (!sink.write(f.data(), f.size())) return false;
          }
          return true;
        },
        [this, l](bool) { dropListener(l); });
  });

  svr_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    // Looks up the raw request path; it is resolved to index.html only when picking the MIME type.
    auto data = assets_.Find(req.path);
    if (!data) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    std::string path = req.path == "/" ? "/index.html" : req.path;
    res.set_content(data->data(), data->size(), std::string(MimeType(path)).c_str());
  });
}

}  // namespace orvo::shell
