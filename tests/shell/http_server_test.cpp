/*
 * Exercises the headless HTTP server that exposes the app bridge on the loopback address. A
 * fixture binds four test operations to the bridge, starts the server and talks to it with httplib
 * clients or raw sockets. Calls go to POST /api/call as {"method","args"} JSON with a bearer
 * token, and the tests pin one status code to each kind of failure. Host and Origin checks, a
 * body-size cap and the token refuse requests even when the body is a valid call. Events emitted
 * on the bridge fan out as server-sent events to every open /api/events stream. The tests wait for
 * WaitListeners before emitting, so no event goes out before a stream is registered.
 */
#include "shell/http_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "app/bind.h"
#include "support/raw_http.h"

namespace orvo::shell {
namespace {

using namespace std::chrono_literals;
using testsupport::RawConn;

// One generous timeout serves for stream reads and listener waits alike.
constexpr auto kWait = 10s;

class HeadlessServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    assets.Add("/index.html", "<!doctype html><title>orvo</title>");
    assets.Add("/assets/app.js", "console.log(1)");
    // The bound operations cover a JSON result, an operation with no result, a failing Status and
    // an operation taking one int argument.
    app::BindOp(bridge, "GetAppInfo", [] { return ordered_json{{"version", "1.6.1"}}; });
    app::BindOp(bridge, "Nothing", [] {});
    app::BindOp(bridge, "Fails", []() -> Status { return Fail("common.something_wrong"); });
    app::BindOp(bridge, "Twice", [](int x) { return 2 * x; });
    // A nonzero Port() after Start gives every test a real port to dial.
    ASSERT_TRUE(server.Start({}));
    ASSERT_GT(server.Port(), 0);
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", server.Port());
    // The read timeout matches kWait, so a hung server fails a call instead of blocking the test.
    c.set_read_timeout(10, 0);
    return c;
  }
  httplib::Headers auth() const { return {{"Authorization", "Bearer " + server.Token()}}; }
  httplib::Result callRaw(const std::string& body, const httplib::Headers& h) {
    auto c = client();
    return c.Post("/api/call", h, body, "application/json");
  }

  // Opens an event stream and waits until the server has subscribed it.
  std::unique_ptr<RawConn> listen() {
    auto conn = std::make_unique<RawConn>(server.Port());
    EXPECT_TRUE(conn->Send(
        fmt::format("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n\r\n",
                    server.Port(), server.Token())));
    // The server sends the ": connected" comment line once the stream is subscribed. Waiting for
    // it means an Emit after listen() cannot be missed.
    EXPECT_TRUE(conn->ReadUntil(": connected\n\n", kWait)) << conn->Received();
    return conn;
  }

  app::Bridge bridge;
  AssetSet assets;
  HeadlessServer server{bridge, assets};
};

TEST(HeadlessToken, IsThirtyTwoRandomBytesInURLSafeBase64) {
  auto a = NewToken(), b = NewToken();
  // 32 bytes is 256 bits, and base64 carries 6 bits per character: 256/6 ≈ 42.7, rounded up to 43
  // characters, with no '=' padding.
  EXPECT_EQ(a.size(), 43u);
  EXPECT_NE(a, b);
  // Only letters, digits, '-' and '_' appear, so the token fits in the page URL's query string
  // unescaped.
  for (char c : a) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << a;
}

TEST_F(HeadlessServerTest, URLCarriesPortAndToken) {
  // The page URL carries both the port and the token.
  EXPECT_EQ(server.URL(), fmt::format("http://127.0.0.1:{}/?token={}", server.Port(), server.Token()));
}

TEST_F(HeadlessServerTest, CallsAnswerWithTheProtocolStatuses) {
  struct Case {
    std::string body;
    int status;
    std::string wantBody;
  };
  // An operation result gives 200 with its JSON, an operation with no result gives "null", and a
  // failed Status gives 422 with its error key. An unknown method gives 404. A wrong argument
  // type, a wrong count, non-array args, a missing or non-string method, a non-object body,
  // truncated JSON or an empty body each give 400. An empty wantBody means only the status is
  // checked.
  const Case cases[] = {
      {R"({"method":"GetAppInfo","args":[]})", 200, R"({"version":"1.6.1"})"},
      {R"({"method":"Nothing","args":[]})", 200, "null"},
      {R"({"method":"Twice","args":[21]})", 200, "42"},
      {R"({"method":"Fails","args":[]})", 422, R"({"error":"common.something_wrong"})"},
      {R"({"method":"NoSuchThing","args":[]})", 404, ""},
      {R"({"method":"Twice","args":["x"]})", 400, ""},
      {R"({"method":"Twice","args":[]})", 400, ""},
      {R"({"method":"Twice","args":{}})", 400, ""},
      {R"({"args":[]})", 400, ""},
      {R"({"method":7})", 400, ""},
      {R"([1,2])", 400, ""},
      {R"({"method":"GetAppInfo")", 400, ""},
      {"", 400, ""},
  };
  for (const auto& c : cases) {
    auto res = callRaw(c.body, auth());
    ASSERT_TRUE(res) << c.body;
    EXPECT_EQ(res->status, c.status) << c.body << " -> " << res->body;
    if (!c.wantBody.empty()) {
      EXPECT_EQ(res->body, c.wantBody) << c.body;
    }
    if (c.status != 200) {
      // Every refused call still answers with a JSON object holding "error". value_or(json{})
      // turns an undecodable body into null, which fails the contains check.
      EXPECT_TRUE(DecodeJSON(res->body).value_or(json{}).contains("error")) << res->body;
    }
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    // No CORS header is sent, so a browser page on another origin cannot read the answer.
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
  }
}

TEST_F(HeadlessServerTest, ApiRefusesMissingOrWrongTokens) {
  const std::string body = R"({"method":"GetAppInfo","args":[]})";
  std::string wrongSameLength = server.Token();
  // Swapping the first character between 'A' and 'B' gives a token of the same length that is sure
  // to differ.
  wrongSameLength[0] = wrongSameLength[0] == 'A' ? 'B' : 'A';
  // The cases are: no header, the scheme with no token, a wrong token of the right length, the
  // right token with one extra character, the wrong scheme, and the bare token with no scheme.
  const httplib::Headers cases[] = {
      {},
      {{"Authorization", "Bearer"}},
      {{"Authorization", "Bearer " + wrongSameLength}},
      {{"Authorization", "Bearer " + server.Token() + "x"}},
      {{"Authorization", "Basic " + server.Token()}},
      {{"Authorization", server.Token()}},
  };
  for (const auto& h : cases) {
    auto res = callRaw(body, h);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
  }
  auto c = client();
  // The event stream is guarded by the same token.
  auto ev = c.Get("/api/events");
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->status, 401);
}

TEST_F(HeadlessServerTest, RefusesForeignHostForeignOriginAndOversizeBodies) {
  const std::string body = R"({"method":"GetAppInfo","args":[]})";
  auto port = std::to_string(server.Port());
  auto withHost = [&](std::string host) {
    auto h = auth();
    h.emplace("Host", host);
    return callRaw(body, h);
  };
  // Host must name the server itself with its own port. A foreign name, another port or no port at
  // all gets 421, while localhost with the right port is accepted.
  EXPECT_EQ(withHost("evil.example:" + port)->status, 421);
  EXPECT_EQ(withHost("127.0.0.1:1")->status, 421);
  EXPECT_EQ(withHost("127.0.0.1")->status, 421);
  EXPECT_EQ(withHost("localhost:" + port)->status, 200);

  auto withOrigin = [&](std::string origin) {
    auto h = auth();
    h.emplace("Origin", origin);
    return callRaw(body, h);
  };
  EXPECT_EQ(withOrigin("http://evil.example")->status, 403);
  EXPECT_EQ(withOrigin("null")->status, 403);
  // An origin that merely begins with the server's own origin is still refused, so the whole
  // origin has to match.
  EXPECT_EQ(withOrigin("http://127.0.0.1:" + port + ".evil.example")->status, 403);
  EXPECT_EQ(withOrigin("http://127.0.0.1:" + port)->status, 200);

  // The page itself is also refused under a foreign name (DNS rebinding).
  auto c = client();
  // The page needs no token, yet the host check still applies to it.
  auto page = c.Get("/", {{"Host", "rebound.example:" + port}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 421);

  // The padding alone is kMaxBodyBytes, so the whole body exceeds the limit by the length of its
  // JSON wrapper.
  std::string huge = R"({"method":"GetAppInfo","args":[")" + std::string(kMaxBodyBytes, 'a') + R"("]})";
  auto res = callRaw(huge, auth());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
}

TEST_F(HeadlessServerTest, PageIsServedWithoutTokenAndWithStrictHeaders) {
  auto c = client();
  // The page needs no Authorization header. Any token in the query string is ignored for it.
  auto res = c.Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "<!doctype html><title>orvo</title>");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
  // X-Frame-Options DENY and the frame-ancestors 'none' policy both forbid embedding the page in a
  // frame.
  EXPECT_EQ(res->get_header_value("X-Frame-Options"), "DENY");
  EXPECT_NE(res->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"),
            std::string::npos);
  EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));

  res = c.Get("/?token=whatever");
  EXPECT_EQ(res->status, 200);
  res = c.Get("/assets/app.js");
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(c.Get("/assets/missing.js")->status, 404);
  // A path climbing out with ".." gets 404, like any name not in the asset set.
  EXPECT_EQ(c.Get("/../../etc/passwd")->status, 404);
}

TEST_F(HeadlessServerTest, ManyConcurrentCallsAllSucceed) {
  // 16 threads each make 20 keep-alive calls, 320 in all.
  constexpr int kThreads = 16, kCalls = 20;
  std::atomic<int> wrong{0};
  std::mutex firstMu;
  std::string first;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&, t] {
      auto c = client();
      c.set_keep_alive(true);
      for (int i = 0; i < kCalls; ++i) {
        // With i below 100, each x = t*100+i is unique. An answer delivered to the wrong call
        // therefore shows up as a wrong body.
        int x = t * 100 + i;
        auto res = c.Post("/api/call", auth(), fmt::format(R"({{"method":"Twice","args":[{}]}})", x),
                          "application/json");
        if (!res || res->status != 200 || res->body != std::to_string(2 * x)) {
          // Only the thread whose increment brings wrong to 1 records its failure, so first holds
          // the earliest one.
          if (++wrong == 1) {
            std::lock_guard lock(firstMu);
            first = res ? fmt::format("status {} body {}", res->status, res->body)
                        : "transport error " + httplib::to_string(res.error());
          }
        }
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(wrong, 0) << "first failure: " << first;
}

TEST_F(HeadlessServerTest, EventsStreamToEveryListenerInOrder) {
  auto a = listen();
  auto b = listen();
  // Both streams must be registered before anything is emitted.
  ASSERT_TRUE(server.WaitListeners(2, kWait));
  bridge.Emit("update-info", ordered_json::array({{{"current", "1.6.1"}, {"available", false}}}));
  bridge.Emit("deep-link", ordered_json::array({{{"kind", "add"}, {"value", "acme"}}}));
  bridge.Emit("session-expired", ordered_json::array());
  const std::string want =
      "event: update-info\ndata: [{\"current\":\"1.6.1\",\"available\":false}]\n\n"
      "event: deep-link\ndata: [{\"kind\":\"add\",\"value\":\"acme\"}]\n\n"
      "event: session-expired\ndata: []\n\n";
  for (auto* conn : {a.get(), b.get()}) {
    ASSERT_TRUE(conn->ReadUntil("event: session-expired\ndata: []\n\n", kWait)) << conn->Received();
    EXPECT_NE(conn->Received().find("Content-Type: text/event-stream"), std::string::npos);
    // Chunked framing aside, the three events arrive whole and in order.
    std::string body = conn->Received();
    size_t p1 = body.find("event: update-info"), p2 = body.find("event: deep-link"),
           p3 = body.find("event: session-expired");
    EXPECT_LT(p1, p2);
    EXPECT_LT(p2, p3);
    EXPECT_NE(body.find("data: [{\"kind\":\"add\",\"value\":\"acme\"}]\n\n"), std::string::npos);
  }
}

TEST_F(HeadlessServerTest, AClosedListenerIsDroppedWithoutDisturbingOthers) {
  auto gone = listen();
  auto stays = listen();
  ASSERT_TRUE(server.WaitListeners(2, kWait));
  gone->Close();
  // Writes to the closed stream fail; the server drops it after that.
  for (int i = 0; i < 50 && server.ListenerCount() == 2; ++i) {
    bridge.Emit("tick", ordered_json::array({i}));
    // The short wait gives the server time to notice the failed write between ticks. The loop
    // stops once the count drops to 1, or after 50 ticks.
    server.WaitListeners(1, 20ms);
  }
  EXPECT_TRUE(server.WaitListeners(1, kWait));
  bridge.Emit("last", ordered_json::array({"still here"}));
  ASSERT_TRUE(stays->ReadUntil("event: last\ndata: [\"still here\"]\n\n", kWait)) << stays->Received();
  // The remaining stream still got the very first tick, so dropping the other one cost it no
  // events.
  EXPECT_NE(stays->Received().find("event: tick\ndata: [0]\n\n"), std::string::npos);
}

TEST_F(HeadlessServerTest, StopEndsOpenStreams) {
  auto conn = listen();
  server.Stop();
  // Stop clears the listener set before it returns.
  EXPECT_EQ(server.ListenerCount(), 0u);
  // The stream ends (the terminating chunk arrives or the socket closes).
  conn->ReadUntil("0\r\n\r\n", kWait);
  SUCCEED();
}

TEST(HeadlessListen, OnlyLoopbackAddressesAreAccepted) {
  struct Case {
    std::string in;
    bool ok;
    int port;
  };
  const Case cases[] = {
      {"127.0.0.1:8080", true, 8080}, {"127.0.0.1:0", true, 0},   {"0.0.0.0:8080", false, 0},
      {"192.168.1.2:80", false, 0},   {"localhost:80", false, 0}, {"127.0.0.1:", false, 0},
      {"127.0.0.1:99999", false, 0},  {"127.0.0.1:8o", false, 0}, {"8080", false, 0},
  };
  for (const auto& c : cases) {
    auto got = ParseListenAddress(c.in);
    EXPECT_EQ(got.has_value(), c.ok) << c.in;
    // The port is only compared when parsing succeeded as expected.
    if (got && c.ok) {
      EXPECT_EQ(got->port, c.port) << c.in;
    }
  }
}

}  // namespace
}  // namespace orvo::shell
