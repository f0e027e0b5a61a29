// The backend client against the loopback test backend over the shared
// transport.
#include "api/client.h"

#include "api/deps.h"

#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "core/app_version.h"
#include "fixtures/backend/test_backend.h"

namespace orvo::api {
namespace {

using fixtures::Failure;
using fixtures::TestBackend;
using namespace std::chrono_literals;

// Starts a fresh loopback backend for each test. client() builds a Client over the shared
// transport with the given device id, token and language sources, unauthorized callback and base
// context. By default it uses a fixed device id and nothing else.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(backend.Start()); }

  Client client(std::string hwid = "0123456789abcdef", TextFunc token = nullptr, TextFunc lang = nullptr,
                std::function<void()> onUnauthorized = nullptr, std::optional<Context> base = std::nullopt) {
    return Client(http::SharedTransport(), std::move(hwid), std::move(token), std::move(lang),
                  std::move(onUnauthorized), std::move(base));
  }
  // Joins the backend's base URL and a path, so requests reach this test's backend.
  std::string url(const std::string& path) { return backend.BaseURL() + path; }

  TestBackend backend;
};

// A bare path has no scheme or host, so validation rejects it before sending. The backend records
// nothing and the unauthorized callback never runs.
TEST_F(ClientTest, CallWithoutBaseURLFailsBeforeAnyNetworkActivity) {
  int calls = 0;
  auto c = client("", nullptr, nullptr, [&] { ++calls; });
  auto r = c.PostJSON(std::string() + "/login/send-code", json{{"email", "a@b.test"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), R"(api: base url not ready: "/login/send-code")");
  EXPECT_TRUE(backend.Requests().empty());
  EXPECT_EQ(calls, 0);
}

// Token and language are trimmed. A blank token drops the authorization header and an empty device
// id drops x-hwid. Any language other than "en" becomes "ru", e.g. "EN " gives "en" and "de" gives
// "ru".
TEST_F(ClientTest, SendsTheStandardHeaders) {
  struct Case {
    std::string hwid;
    std::optional<std::string> token, lang;
    std::optional<std::string> wantHwid, wantAuth;
    std::string wantLang;
  } cases[] = {
      {"0123456789abcdef", " tok-1 ", "EN ", "0123456789abcdef", "Bearer tok-1", "en"},
      {"", "   ", "de", std::nullopt, std::nullopt, "ru"},
      {"ffff000011112222", std::nullopt, std::nullopt, "ffff000011112222", std::nullopt, "ru"},
  };
  for (const auto& c : cases) {
    backend.ClearRequests();
    TextFunc token, lang;
    if (c.token) token = [v = *c.token] { return v; };
    if (c.lang) lang = [v = *c.lang] { return v; };
    // With no JSON argument the body is empty, yet the JSON content-type is still sent.
    auto r = client(c.hwid, token, lang).PostJSON(url("/ping"));
    ASSERT_TRUE(r) << r.error().message();
    auto reqs = backend.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    auto& h = reqs[0].headers;
    // Returns nullopt for a missing header, so comparing with nullopt checks that it is absent.
    auto header = [&](const char* k) -> std::optional<std::string> {
      auto it = h.find(k);
      if (it == h.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].body, "");
    EXPECT_EQ(header("content-type"), "application/json");
    EXPECT_EQ(header("accept"), "application/json");
    EXPECT_EQ(header("user-agent"), "Zudu/4.9.0 orvo/" + AppVersion());
    EXPECT_EQ(header("lang"), c.wantLang);
    EXPECT_EQ(header("x-hwid"), c.wantHwid);
    EXPECT_EQ(header("authorization"), c.wantAuth);
  }

  backend.ClearRequests();
  // A JSON argument is serialized compactly, without spaces.
  ASSERT_TRUE(client().PostJSON(url("/login/send-code"), json{{"email", "a@b.test"}}));
  EXPECT_EQ(backend.Requests().at(0).body, R"({"email":"a@b.test"})");
}

// The HTTP status alone does not decide the result. A 403 carrying a valid envelope decodes to a
// refused Response, while a 500 whose body lacks the envelope is an error quoting the body. A body
// of the wrong shape fails decoding even with status 200.
TEST_F(ClientTest, DecodesEnvelopesAndReportsFailuresByRow) {
  const std::string html = "<!DOCTYPE html><html><body>" + std::string(400, 'x') + "</body></html>";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string wantErr;  // empty: a Response
    bool wantSuccess = false;
    std::string wantMsg;
    std::optional<json> wantData;
  } cases[] = {
      {"success only", 200, R"({"success": true})", "", true, "", std::nullopt},
      {"data null is present", 200, R"({"success":true,"data":null})", "", true, "", json(nullptr)},
      {"refusal with message", 403, R"({"success":false,"msg":"forbidden"})", "", false, "forbidden",
       std::nullopt},
      {"500 with {}", 500, "{}", "api: " + url("/x") + " -> HTTP 500: {}", false, "", std::nullopt},
      {"empty body", 200, "", "api: decode " + url("/x") + " response: ", false, "", std::nullopt},
      {"html page", 200, "\n  " + html + "\n", "api: decode " + url("/x") + " response: ", false, "",
       std::nullopt},
      {"wrong member type", 200, R"({"success":"yes"})", "api: decode " + url("/x") + " response: ", false,
       "", std::nullopt},
  };
  for (const auto& c : cases) {
    backend.SetReply("/x", c.status, c.body);
    auto r = client().PostJSON(url("/x"));
    if (c.wantErr.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_EQ(r->Success, c.wantSuccess) << c.name;
      EXPECT_EQ(r->Msg, c.wantMsg) << c.name;
      EXPECT_EQ(r->Data, c.wantData) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      // Only the prefix is compared, because the decoder's own message and a body snippet follow
      // it.
      EXPECT_TRUE(r.error().message().starts_with(c.wantErr)) << c.name << ": " << r.error().message();
    }
  }
  // The decode error quotes the first 200 bytes of the trimmed page.
  backend.SetReply("/x", 200, "\n  " + html + "\n");
  auto r = client().PostJSON(url("/x"));
  ASSERT_FALSE(r);
  // The page is 27 + 400 + 14 bytes once trimmed, so the snippet keeps its first 200 bytes and
  // adds an ellipsis.
  EXPECT_TRUE(r.error().message().ends_with(" (body=" + html.substr(0, 200) + "\u2026)"))
      << r.error().message();
}

// A 401 runs the callback once, and a 401 body that is a valid envelope still comes back as a
// Response with Success false.
TEST_F(ClientTest, UnauthorizedCallsBackOnceAndReturnsTheEnvelope) {
  std::atomic<int> calls = 0;
  backend.SetReply("/providers/get-by-user", 401, R"({"success": false, "msg": "expired"})");
  auto r = client("", nullptr, nullptr, [&] { ++calls; }).PostJSON(url("/providers/get-by-user"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->Success);
  EXPECT_EQ(r->Msg, "expired");
  EXPECT_EQ(calls, 1);

  // A 401 without a message is an error, and still reported.
  backend.SetReply("/providers/get-by-user", 401, "{}");
  // This is a new client with a new lambda but the same counter, so 2 means exactly one callback
  // per 401.
  EXPECT_FALSE(client("", nullptr, nullptr, [&] { ++calls; }).PostJSON(url("/providers/get-by-user")));
  EXPECT_EQ(calls, 2);
}

// In Oversize mode the backend sends more than the limit. postRaw keeps exactly kMaxResponseBytes
// with status 200, and that cut JSON then fails decoding.
TEST_F(ClientTest, CutsTheBodyAtEightMiB) {
  backend.SetFailure(Failure::Oversize);
  auto raw = client().postRaw(url("/ping"), std::nullopt);
  ASSERT_TRUE(raw) << raw.error().message();
  EXPECT_EQ(raw->status, 200);
  ASSERT_EQ(raw->body.size(), kMaxResponseBytes);
  EXPECT_TRUE(raw->body.starts_with(R"({"success":true,   )"));
  auto r = client().PostJSON(url("/ping"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("api: decode ")) << r.error().message().substr(0, 300);
}

// Transport errors are not wrapped with the "api:" prefix and never trigger the unauthorized
// callback.
TEST_F(ClientTest, TransportFailuresComeBackUnchanged) {
  int calls = 0;
  backend.SetFailure(Failure::Down);
  auto r = client("", nullptr, nullptr, [&] { ++calls; }).postRaw(url("/ping"), std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message().starts_with("api:")) << r.error().message();
  EXPECT_EQ(calls, 0);
}

// The test waits until the backend has logged the request, so Cancel hits a transfer that is
// already in flight.
TEST_F(ClientTest, CancellingTheBaseContextEndsAnInFlightRequestAtOnce) {
  backend.SetSlowDelay(120s);
  backend.SetFailure(Failure::Slow);
  Context base = Context::Background().WithCancel();
  auto c = client("", nullptr, nullptr, nullptr, base);
  auto pending = std::async(std::launch::async, [&] { return c.PostJSON(url("/ping")); });
  // The backend logs the full path, including the API prefix.
  ASSERT_TRUE(backend.WaitForRequests(std::string(fixtures::kAPIPrefix) + "/ping", 1, 30s));
  base.Cancel();
  // Far below the backend's delay and the 10 s request deadline.
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(http::ErrRequestCanceled())) << r.error().message();

  // A client whose base context is already cancelled sends nothing useful.
  auto again = c.PostJSON(url("/ping"));
  // Once the base context is cancelled, every later request from this client fails as cancelled.
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(http::ErrRequestCanceled())) << again.error().message();
}

// A 300 ms base timeout is shorter than the 10 s per-request deadline, so the request ends as
// cancelled well within the 8 s wait.
TEST_F(ClientTest, RequestDeadlineDerivesFromTheBaseContext) {
  backend.SetSlowDelay(120s);
  backend.SetFailure(Failure::Slow);
  // The base context's own deadline is earlier than the 10 s one.
  Context base = Context::Background().WithTimeout(300ms);
  auto pending = std::async(
      std::launch::async, [&] { return client("", nullptr, nullptr, nullptr, base).PostJSON(url("/ping")); });
  ASSERT_EQ(pending.wait_for(8s), std::future_status::ready);
  auto r = pending.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(http::ErrRequestCanceled())) << r.error().message();
}

// The device id is fixed when the client is built; the token is asked for
// on every request, so signing in or out takes effect at once.
class SwitchableAuth : public contracts::AuthProvider {
 public:
  // Counts calls, so the test can check that the device id is read once per client.
  std::string GetHwid() const override {
    ++hwidCalls;
    return "00112233aabbccdd";
  }
  // The mutex guards the token because the test changes it between requests.
  std::string Token() const override {
    std::lock_guard lock(mu);
    return token;
  }
  mutable std::mutex mu;
  std::string token;
  mutable int hwidCalls = 0;
};

class FixedResolver : public contracts::BaseURLResolver {
 public:
  explicit FixedResolver(std::string u) : url(std::move(u)) {}
  // Ignores the wait time and returns the fixed URL.
  std::string ResolveURL(std::chrono::milliseconds) override { return url; }
  std::string url;
};

// NewClient reads the device id once, at build time, and asks for the token on every request. A
// default Deps resolves to an empty base URL.
TEST_F(ClientTest, DepsBuildAClientThatAsksForTheTokenOnEveryRequest) {
  auto auth = std::make_shared<SwitchableAuth>();
  int unauthorized = 0;
  Deps deps{auth,
            [] { return std::string("en"); },
            std::make_shared<FixedResolver>(backend.BaseURL()),
            [&] { ++unauthorized; },
            std::nullopt,
            nullptr};
  EXPECT_EQ(deps.ResolveBaseURL(), backend.BaseURL());
  EXPECT_EQ(Deps{}.ResolveBaseURL(), "");
  Client c = deps.NewClient();
  EXPECT_EQ(auth->hwidCalls, 1);

  ASSERT_TRUE(c.PostJSON(deps.ResolveBaseURL() + "/ping"));
  {
    std::lock_guard lock(auth->mu);
    // The backend issues a token it will accept, so the next request is sent with a bearer header.
    auth->token = backend.IssueToken("a@b.test");
  }
  auto mine = c.PostJSON(deps.ResolveBaseURL() + "/providers/get-by-user");
  ASSERT_TRUE(mine) << mine.error().message();
  EXPECT_TRUE(mine->Success);
  // After revocation the backend answers 401 with "expired". The client returns that envelope and
  // runs the callback once.
  backend.RevokeTokens();
  auto expired = c.PostJSON(deps.ResolveBaseURL() + "/providers/get-by-user");
  ASSERT_TRUE(expired);
  EXPECT_EQ(expired->Msg, "expired");
  EXPECT_EQ(unauthorized, 1);

  auto reqs = backend.Requests();
  // Three requests: a ping with no token, then two calls with the token.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_FALSE(reqs[0].headers.contains("authorization"));
  EXPECT_TRUE(reqs[1].headers.at("authorization").starts_with("Bearer tok-"));
  for (const auto& r : reqs) {
    EXPECT_EQ(r.headers.at("x-hwid"), "00112233aabbccdd");
    EXPECT_EQ(r.headers.at("lang"), "en");
  }
  EXPECT_EQ(auth->hwidCalls, 1);
}

}  // namespace
}  // namespace orvo::api
