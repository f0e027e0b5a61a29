// The session owner against the loopback backend, with the data directory
// in a temporary folder.
#include "auth/auth_service.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "auth/guard.h"
#include "fixtures/backend/test_backend.h"
#include "storage/storage.h"
#include "support/log_events.h"
#include "support/temp_data_dir.h"

namespace orvo::auth {
namespace {

using fixtures::TestBackend;
using test::LoggedEvents;
using test::LoggedText;

// Resolver that ignores the timeout and always returns the fixed loopback URL it was built with.
class FixedBaseURL : public contracts::BaseURLResolver {
 public:
  explicit FixedBaseURL(std::string url) : url_(std::move(url)) {}
  std::string ResolveURL(std::chrono::milliseconds) override { return url_; }

 private:
  std::string url_;
};

// Fixture holding a fresh temporary data directory, a loopback backend started in SetUp and a
// fresh logger for each test.
class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(backend.Start()); }

  // Builds a new service on each call with the language fixed to "en". A second call acts as a
  // restart, seeing whatever session file the first service left.
  std::shared_ptr<AuthService> service() {
    return std::make_shared<AuthService>([] { return std::string("en"); },
                                         std::make_shared<FixedBaseURL>(backend.BaseURL()), log);
  }
  void store(const json& session) {
    ASSERT_TRUE(storage::WriteJSON(storage::DataPath(kSessionFile), session));
  }
  bool sessionFileExists() { return std::filesystem::exists(storage::DataPath(kSessionFile)); }
  // Returns the parsed body of the latest recorded request to the API prefix plus path, or null if
  // none was sent.
  json lastBody(const std::string& path) {
    json last = nullptr;
    for (auto& r : backend.Requests()) {
      if (r.path == std::string(fixtures::kAPIPrefix) + path) last = json::parse(r.body);
    }
    return last;
  }

  test::TempDataDir dataDir;  // a fresh data directory per test
  TestBackend backend;
  applog::AppLogger log = applog::AppLogger::New();
};

TEST_F(AuthTest, SignsInByEmailCodeAndKeepsTheSessionAcrossRuns) {
  auto a = service();
  EXPECT_FALSE(a->HasSession());
  // The address is trimmed but keeps its case in the request body, while the backend files codes
  // under the lower-cased address.
  auto sent = a->SendCode("  User@Example.test ");
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_TRUE(sent->Success);
  EXPECT_FALSE(a->HasSession());
  EXPECT_EQ(lastBody("/login/send-code"), (json{{"email", "User@Example.test"}}));

  auto code = backend.LastCode("user@example.test");
  ASSERT_TRUE(code);
  // A wrong code is a successful call whose Success is false, and it leaves no session.
  auto wrong = a->CheckCode("User@Example.test", "000000");
  ASSERT_TRUE(wrong);
  EXPECT_FALSE(wrong->Success);
  EXPECT_FALSE(a->IsAuthenticated());

  // Both the address and the code are trimmed, and the code goes out as a number, as the stoll
  // comparison below checks.
  auto ok = a->CheckCode(" User@Example.test ", " " + *code + " ");
  ASSERT_TRUE(ok) << ok.error().message();
  ASSERT_TRUE(ok->Success);
  EXPECT_TRUE(a->IsAuthenticated());
  EXPECT_FALSE(a->IsGuest());
  EXPECT_EQ(a->Email(), "User@Example.test");
  const std::string token = a->Token();
  EXPECT_TRUE(token.starts_with("tok-"));
  EXPECT_EQ(lastBody("/login/check-code")["code"], std::stoll(*code));

  // The login client sends the device id and the language but no token.
  for (const auto& r : backend.Requests()) {
    EXPECT_EQ(r.headers.at("x-hwid"), a->GetHwid());
    EXPECT_EQ(r.headers.at("lang"), "en");
    EXPECT_FALSE(r.headers.contains("authorization"));
  }

  // A new service instance reads the stored session file, so the token and address survive a
  // restart.
  auto again = service();
  EXPECT_TRUE(again->IsAuthenticated());
  EXPECT_EQ(again->Token(), token);
  EXPECT_EQ(again->Email(), "User@Example.test");

  // Neither the address, the code nor the token reach the log.
  std::string text = LoggedText(log);
  // Both the typed and the lower-cased address are checked, along with the code and the token, so
  // the log may carry only event names.
  for (const std::string& secret :
       {std::string("User@Example.test"), std::string("user@example.test"), *code, token}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
  }
  EXPECT_EQ(LoggedEvents(log, "auth"),
            (std::vector<std::string>{"send_code", "send_code_ok", "verify_code", "verify_code_failed",
                                      "verify_code", "verify_code_ok"}));
}

// Codes that are all digits after trimming are sent as numbers, dropping leading zeros, so " 0042
// " becomes 42. Anything else, including digits with an inner space, is sent as the trimmed
// string.
TEST_F(AuthTest, SendsTheCodeAsANumberWhenItIsOne) {
  struct Case {
    std::string code;
    json want;
  } cases[] = {{" 0042 ", 42}, {"012345", 12345}, {" a1b2 ", "a1b2"}, {"12 34", "12 34"}};
  auto a = service();
  for (const auto& c : cases) {
    backend.ClearRequests();
    ASSERT_TRUE(a->CheckCode("a@b.test", c.code));
    EXPECT_EQ(lastBody("/login/check-code")["code"], c.want) << c.code;
  }
}

TEST_F(AuthTest, SuccessfulCheckWithoutTokenLeavesAnUnusableSession) {
  // Each reply reports success but lacks a string token inside an object data member. The address
  // is still recorded, but the token stays empty and no session counts.
  for (const char* data : {R"({"success":true,"data":null})", R"({"success":true})",
                           R"({"success":true,"data":{"token":5}})", R"({"success":true,"data":"tok"})"}) {
    backend.SetReply("/login/check-code", 200, data);
    auto a = service();
    auto r = a->CheckCode("a@b.test", "1");
    ASSERT_TRUE(r) << data;
    EXPECT_TRUE(r->Success);
    EXPECT_FALSE(a->IsAuthenticated()) << data;
    EXPECT_FALSE(a->HasSession()) << data;
    EXPECT_EQ(a->Email(), "a@b.test");
    EXPECT_EQ(a->Token(), "");
  }
}

TEST_F(AuthTest, FailuresLeaveTheSessionAlone) {
  auto a = service();
  a->LoginAsGuest();
  // With every backend call failing, both login calls return errors and the existing guest session
  // stays.
  backend.SetFailure(fixtures::Failure::ServerError);
  EXPECT_FALSE(a->SendCode("a@b.test"));
  EXPECT_FALSE(a->CheckCode("a@b.test", "123456"));
  EXPECT_TRUE(a->IsGuest());

  // Without a resolver the login endpoints are not reachable at all.
  auto none = std::make_shared<AuthService>(nullptr, nullptr, log);
  backend.ClearRequests();
  auto r = none->SendCode("a@b.test");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), R"(api: base url not ready: "/login/send-code")");
  EXPECT_TRUE(backend.Requests().empty());
}

TEST_F(AuthTest, LoadsTheStoredSession) {
  struct Case {
    const char* name;
    std::optional<json> stored;
    bool authenticated, guest;
    std::string email;
  } cases[] = {
      {"none", std::nullopt, false, false, ""},
      {"signed in", json{{"email", "a@b.test"}, {"token", "t"}}, true, false, "a@b.test"},
      {"guest with leftovers", json{{"email", "a@b.test"}, {"token", "t"}, {"guest", true}}, false, true, ""},
      {"e-mail without token", json{{"email", "a@b.test"}, {"token", ""}}, false, false, "a@b.test"},
      {"wrong shape", json::array({1}), false, false, ""},
  };
  // A guest flag wins over stored credentials. A blank token means not signed in but keeps the
  // address, and a file that is not an object is ignored.
  for (const auto& c : cases) {
    // Each case starts with no file, so no case sees the previous case's session.
    std::filesystem::remove(storage::DataPath(kSessionFile));
    if (c.stored) store(*c.stored);
    auto a = service();
    // The translator wraps keys as T(key), which shows which message key the guard used.
    Guard g(a, [](std::string_view k) { return "T(" + std::string(k) + ")"; });
    EXPECT_EQ(a->IsAuthenticated(), c.authenticated) << c.name;
    EXPECT_EQ(a->IsGuest(), c.guest) << c.name;
    EXPECT_EQ(a->Email(), c.email) << c.name;
    EXPECT_EQ(bool(g.RequireSession()), c.authenticated || c.guest) << c.name;
    EXPECT_EQ(bool(g.RequireAuth()), c.authenticated) << c.name;
    if (!c.authenticated && !c.guest) {
      EXPECT_EQ(g.RequireSession().error().message(), "T(common.auth_required)") << c.name;
    }
  }
}

TEST_F(AuthTest, GuestAndLogoutRewriteOrRemoveTheFile) {
  auto a = service();
  // Logging out with no session file only logs the logout event, with no removal warning.
  a->Logout();  // no file yet: no warning
  EXPECT_EQ(LoggedEvents(log, "auth"), (std::vector<std::string>{"logout"}));

  // Becoming a guest writes the session file, which a new service reads back as a guest.
  a->LoginAsGuest();
  EXPECT_TRUE(a->IsGuest());
  EXPECT_TRUE(sessionFileExists());
  EXPECT_TRUE(service()->IsGuest());

  // Logout deletes the file, so a restarted service has no session.
  a->Logout();
  EXPECT_FALSE(a->HasSession());
  EXPECT_FALSE(sessionFileExists());
  EXPECT_FALSE(service()->HasSession());
  for (const auto& e : LoggedEvents(log, "auth")) EXPECT_NE(e, "session_remove_failed");
}

// Minimal result type shaped like a subscriptions reply, carrying the Success, Msg and
// Subscriptions members the guard fills when it refuses.
struct SubscriptionsLikeResult {
  bool Success = false;
  std::string Msg;
  std::vector<std::string> Subscriptions;
};

TEST_F(AuthTest, GuardRefusesGuestsSubscriptionsWithoutRunningTheOperation) {
  auto a = service();
  Guard g(a,
          [](std::string_view k) { return k == "common.auth_required" ? "Not signed in" : std::string(k); });
  int ran = 0;
  // Counts its runs and returns a partial result alongside a failed status, so the test can tell
  // whether the guard passed both through.
  std::function<std::pair<SubscriptionsLikeResult, Status>()> op = [&] {
    ++ran;
    return std::pair{SubscriptionsLikeResult{false, "partial", {"s1"}}, Status(Fail("boom"))};
  };

  a->LoginAsGuest();
  // For a guest the operation never runs. The refusal comes as a result with Success false, the
  // translated message and no subscriptions, paired with a status that tests true.
  auto [refused, err] = g.SubscriptionsRequest(op);
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(err);
  EXPECT_FALSE(refused.Success);
  EXPECT_EQ(refused.Msg, "Not signed in");
  EXPECT_TRUE(refused.Subscriptions.empty());
  EXPECT_EQ(ordered_json(g.DeniedAPIResult()).dump(), R"({"success":false,"msg":"Not signed in"})");

  store(json{{"email", "a@b.test"}, {"token", "t"}});
  auto signedIn = service();
  Guard g2(signedIn, [](std::string_view) { return std::string("Not signed in"); });
  // For a signed-in user the operation runs once, and its result and failing status come back
  // unchanged.
  auto [result, err2] = g2.SubscriptionsRequest(op);
  EXPECT_EQ(ran, 1);
  ASSERT_FALSE(err2);
  EXPECT_EQ(err2.error().message(), "boom");
  EXPECT_EQ(result.Msg, "partial");
  EXPECT_EQ(result.Subscriptions, (std::vector<std::string>{"s1"}));
}

}  // namespace
}  // namespace orvo::auth
