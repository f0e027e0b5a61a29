/*
 * Runs the shared HTTP transport end to end against loopback servers. Each test builds a Request,
 * sends it through SharedTransport()->Do with a Context, and then checks the Response (status,
 * body, headers, truncation flag, effective URL) or the Error. Together the tests fix the user
 * agent, verbatim headers, an 8 MiB default body cap and a ten-redirect limit. They also fix how
 * cancellation and deadlines map to ErrRequestCanceled, concurrent use, proxy variables being
 * ignored, CA bundle selection and connection reuse. Tests that change process-wide state (app
 * version, environment, build settings) restore it before they assert.
 */
#include "core/http_transport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "core/app_version.h"
#include "core/build_settings.h"
#include "support/loopback_server.h"
#include "support/raw_request_capture.h"

namespace orvo::http {
namespace {

using testsupport::Event;
using testsupport::LoopbackServer;
using testsupport::TestCertificate;

// Sets only the URL, so every other field keeps the Request defaults and each test overrides only
// what it checks.
Request get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

TEST(HttpTransport, SendsHeadersAndTheApplicationUserAgent) {
  httplib::Headers seen;
  std::string seenBody;
  LoopbackServer srv;
  srv.server().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req.headers;
    seenBody = req.body;
    res.set_header("X-Reply", "yes");
    res.set_content("ok", "text/plain");
  });
  srv.Start();

  // The app version is process-wide, so it is reset to empty right after Do;
  // UserAgentFallsBackToZeroVersion depends on seeing that empty state.
  SetAppVersion("1.6.1");
  Request req = get(srv.URL("/echo"));
  req.method = "POST";
  req.body = R"({"a":1})";
  req.headers = {{"X-Custom", "v"}};
  auto resp = SharedTransport()->Do(Context::Background(), req);
  SetAppVersion("");
  ASSERT_TRUE(resp) << resp.error().message();

  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "ok");
  EXPECT_EQ(resp->header("x-reply"), "yes");
  EXPECT_EQ(seenBody, R"({"a":1})");
  // Yields the value only when the header arrived exactly once, so a duplicated header also shows
  // as "<absent>" and fails the comparison.
  auto one = [&](const char* name) { return seen.count(name) == 1 ? seen.find(name)->second : "<absent>"; };
  EXPECT_EQ(one("User-Agent"), "Zudu/4.9.0 orvo/1.6.1");
  EXPECT_EQ(one("X-Custom"), "v");
  // The body is not labelled as a form behind the caller's back.
  EXPECT_EQ(one("Content-Type"), "<absent>");
}

TEST(HttpTransport, SendsAHeaderWithAnEmptyValue) {
  testsupport::RawRequestCapture capture;
  Request req = get(capture.URL("/"));
  // The raw capture exposes the exact bytes of the request head, so an empty value can be told
  // apart from a header that is missing.
  req.headers = {{"Lang", ""}, {"x-hwid", "abc"}};
  auto resp = SharedTransport()->Do(Context::Background(), req);
  ASSERT_TRUE(resp) << resp.error().message();
  std::string head = capture.Head();
  // The head uses CRLF line endings, so matching with the surrounding \r\n pins the whole header
  // line with nothing after the colon.
  EXPECT_NE(head.find("\r\nLang:\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nx-hwid: abc"), std::string::npos) << head;
}

TEST(HttpTransport, UserAgentFallsBackToZeroVersion) {
  std::string ua;
  LoopbackServer srv;
  srv.server().Get("/", [&](const httplib::Request& req, httplib::Response& res) {
    ua = req.get_header_value("User-Agent");
    res.set_content("", "text/plain");
  });
  srv.Start();
  ASSERT_TRUE(SharedTransport()->Do(Context::Background(), get(srv.URL("/"))));
  EXPECT_EQ(ua, "Zudu/4.9.0 orvo/0.0.0");
}

TEST(HttpTransport, BodyCapKeepsExactlyTheFirstBytes) {
  // 10 << 20 is 10,485,760 bytes, which is more than the 8 << 20 = 8,388,608 bytes the transport
  // keeps by default.
  const std::string big(10u << 20, 'x');
  std::string exact(1000, 'y');
  LoopbackServer srv;
  srv.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    std::string body = big;
    body[0] = 'A';
    // Marks the last byte inside the cap and the first byte past it: a correctly cut body ends in
    // 'Z' and never contains '!'.
    body[(8u << 20) - 1] = 'Z';
    body[8u << 20] = '!';
    res.set_content(body, "application/octet-stream");
  });
  srv.server().Get("/exact", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(exact, "application/octet-stream");
  });
  srv.Start();

  auto resp = SharedTransport()->Do(Context::Background(), get(srv.URL("/big")));
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_TRUE(resp->truncated);
  ASSERT_EQ(resp->body.size(), 8u << 20);
  EXPECT_EQ(resp->body.front(), 'A');
  EXPECT_EQ(resp->body.back(), 'Z');

  Request req = get(srv.URL("/exact"));
  // A cap equal to the body size (1000) must not set truncated, because reaching the cap exactly
  // is not truncation.
  req.maxBodyBytes = exact.size();
  resp = SharedTransport()->Do(Context::Background(), req);
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_FALSE(resp->truncated);
  EXPECT_EQ(resp->body, exact);
}

TEST(HttpTransport, FollowsUpToTenRedirects) {
  LoopbackServer srv;
  // /hop/N redirects to /hop/N-1 until /hop/0 answers, so /hop/10 takes exactly ten redirects and
  // /hop/11 takes eleven.
  srv.server().Get(R"(/hop/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.set_content("landed", "text/plain");
    } else {
      res.set_redirect("/hop/" + std::to_string(n - 1));
    }
  });
  srv.Start();

  auto resp = SharedTransport()->Do(Context::Background(), get(srv.URL("/hop/10")));
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "landed");
  // effectiveURL reports where the redirects ended, not the URL that was requested.
  EXPECT_EQ(resp->effectiveURL, srv.URL("/hop/0"));

  resp = SharedTransport()->Do(Context::Background(), get(srv.URL("/hop/11")));
  EXPECT_FALSE(resp) << "an eleventh redirect in a row must fail";
}

TEST(HttpTransport, ContextDeadlineEndsAStalledRequest) {
  Event arrived;
  LoopbackServer srv;
  srv.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    arrived.Set();
    // The handler blocks until the server stops, so only the client side can end the request.
    srv.StallUntilStopped();
    res.set_content("late", "text/plain");
  });
  srv.Start();

  // A 300 ms deadline must produce ErrRequestCanceled with "context deadline exceeded" in the
  // message, unlike the per-request timeout tested further down.
  auto ctx = Context::Background().WithTimeout(std::chrono::milliseconds(300));
  auto resp = SharedTransport()->Do(ctx, get(srv.URL("/stall")));
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Is(ErrRequestCanceled())) << resp.error().message();
  EXPECT_NE(resp.error().message().find("context deadline exceeded"), std::string::npos)
      << resp.error().message();
  // Confirms the request reached the handler, so the failure came from the deadline and not from a
  // failed connect.
  EXPECT_TRUE(arrived.WaitFor());
}

TEST(HttpTransport, CancelEndsAnInFlightRequestWithoutBlockingOthers) {
  Event arrived;
  LoopbackServer srv;
  srv.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    arrived.Set();
    srv.StallUntilStopped();
    res.set_content("late", "text/plain");
  });
  srv.server().Get("/fast", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("fast", "text/plain");
  });
  srv.Start();

  auto ctx = Context::Background().WithCancel();
  auto stalled =
      std::async(std::launch::async, [&] { return SharedTransport()->Do(ctx, get(srv.URL("/stall"))); });
  // Waiting for arrival guarantees the stalled call is in flight before the fast request is sent.
  ASSERT_TRUE(arrived.WaitFor());

  // The stalled transfer must not hold up another caller.
  auto fast = SharedTransport()->Do(Context::Background(), get(srv.URL("/fast")));
  ASSERT_TRUE(fast) << fast.error().message();
  EXPECT_EQ(fast->body, "fast");
  // A zero-second wait_for only polls: the stalled call must still be pending after the fast call
  // has finished.
  EXPECT_EQ(stalled.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // Cancelling must end the transfer within 10 s, with "context canceled" rather than a deadline
  // message.
  ctx.Cancel();
  ASSERT_EQ(stalled.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto resp = stalled.get();
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Is(ErrRequestCanceled())) << resp.error().message();
  EXPECT_NE(resp.error().message().find("context canceled"), std::string::npos) << resp.error().message();
}

TEST(HttpTransport, ManyCallersAtOnce) {
  LoopbackServer srv;
  srv.server().Get(R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.matches[1].str(), "text/plain");
  });
  srv.Start();
  std::vector<std::future<std::string>> callers;
  // 12 threads each send 5 requests. Every path number t*100+i is unique (t=3, i=4 gives 304), so
  // a response delivered to the wrong caller shows up as a body mismatch.
  for (int t = 0; t < 12; ++t) {
    callers.push_back(std::async(std::launch::async, [&, t] {
      std::string bad;
      for (int i = 0; i < 5; ++i) {
        std::string n = std::to_string(t * 100 + i);
        auto r = SharedTransport()->Do(Context::Background(), get(srv.URL("/n/" + n)));
        // An empty string means success; a transport error or wrong body is returned as text so
        // that EXPECT_EQ prints it.
        if (!r) return r.error().message();
        if (r->body != n) bad = "wrong body " + r->body + " for " + n;
      }
      return bad;
    }));
  }
  for (auto& c : callers) EXPECT_EQ(c.get(), "");
}

TEST(HttpTransport, RequestTimeoutIsAnError) {
  LoopbackServer srv;
  srv.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    srv.StallUntilStopped();
    res.set_content("late", "text/plain");
  });
  srv.Start();
  Request req = get(srv.URL("/stall"));
  // A per-request timeout of 200 ms also fails the call, but unlike a context deadline it is not
  // reported as ErrRequestCanceled.
  req.timeout = std::chrono::milliseconds(200);
  auto resp = SharedTransport()->Do(Context::Background(), req);
  ASSERT_FALSE(resp);
  EXPECT_FALSE(resp.error().Is(ErrRequestCanceled())) << resp.error().message();
}

TEST(HttpTransport, IgnoresProxyEnvironment) {
  LoopbackServer srv;
  srv.server().Get(
      "/", [](const httplib::Request&, httplib::Response& res) { res.set_content("direct", "text/plain"); });
  srv.Start();
  // A proxy that refuses everything: a request routed through it would fail.
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  setenv("ALL_PROXY", "socks5h://127.0.0.1:1", 1);
  auto resp = SharedTransport()->Do(Context::Background(), get(srv.URL("/")));
  // The variables are unset before any assertion, so a failure cannot leave a proxy configured for
  // later tests.
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  unsetenv("ALL_PROXY");
  ASSERT_TRUE(resp) << resp.error().message();
  EXPECT_EQ(resp->body, "direct");
}

TEST(HttpTransport, VerifiesCertificatesAgainstTheConfiguredBundle) {
  TestCertificate cert;
  LoopbackServer srv(cert);
  srv.server().Get(
      "/", [](const httplib::Request&, httplib::Response& res) { res.set_content("tls", "text/plain"); });
  srv.Start();

  BuildSettings saved = GetBuildSettings();
  BuildSettings s = saved;
  // With an empty bundle the self-signed test certificate is not trusted, and the TLS request must
  // fail.
  s.caBundle = "";
  SetBuildSettingsForTesting(s);
  auto untrusted = SharedTransport()->Do(Context::Background(), get(srv.URL("/")));
  EXPECT_FALSE(untrusted) << "a self-signed certificate outside the store must be refused";

  // Pointing the bundle at the test certificate's file makes the same server trusted.
  s.caBundle = cert.certPath();
  SetBuildSettingsForTesting(s);
  auto trusted = SharedTransport()->Do(Context::Background(), get(srv.URL("/")));
  // Settings are restored before the assertions, so a failure cannot leak the test bundle into
  // other tests.
  SetBuildSettingsForTesting(saved);
  ASSERT_TRUE(trusted) << trusted.error().message();
  EXPECT_EQ(trusted->body, "tls");
}

TEST(HttpTransport, ReusesAnIdleConnection) {
  std::vector<int> ports;
  LoopbackServer srv;
  // The server keeps connections open; all three requests coming from one remote port means a
  // single TCP connection served them all.
  srv.KeepConnectionsAlive();
  srv.server().Get("/", [&](const httplib::Request& req, httplib::Response& res) {
    ports.push_back(req.remote_port);
    res.set_content("ok", "text/plain");
  });
  srv.Start();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(SharedTransport()->Do(Context::Background(), get(srv.URL("/"))));
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(ports[1], ports[2]);
}

TEST(HttpTransport, ConnectionFailureIsAnError) {
  LoopbackServer srv;
  srv.Start();
  std::string url = srv.URL("/");
  // Stopping the server after taking its URL leaves a port that refuses connections; the error
  // message must name that URL.
  srv.Stop();
  auto resp = SharedTransport()->Do(Context::Background(), get(url));
  ASSERT_FALSE(resp);
  EXPECT_NE(resp.error().message().find(url), std::string::npos) << resp.error().message();
}

}  // namespace
}  // namespace orvo::http
