// Endpoint discovery and the update check against loopback backends.
#include "api/probe.h"

#include <future>

#include <gtest/gtest.h>

#include "api/version.h"
#include "core/app_version.h"
#include "core/build_settings.h"
#include "fixtures/backend/test_backend.h"
#include "support/log_events.h"

namespace orvo::api {
namespace {

using fixtures::Failure;
using fixtures::TestBackend;
using namespace std::chrono_literals;

// Candidates and release page for one test; the previous settings come back
// after.
class ScopedCandidates {
 public:
  // Sets the candidate URLs and a release page for one test, and puts back the earlier settings
  // when destroyed.
  explicit ScopedCandidates(std::vector<std::string> urls) : saved_(GetBuildSettings()) {
    BuildSettings s = saved_;
    s.backendURLs = std::move(urls);
    s.releasePage = "http://127.0.0.1:9/releases/latest";
    SetBuildSettingsForTesting(s);
  }
  ~ScopedCandidates() { SetBuildSettingsForTesting(saved_); }

 private:
  BuildSettings saved_;
};

// Returns, in order, the event names logged by one source.
std::vector<std::string> events(const applog::AppLogger& log, const std::string& source) {
  return test::LoggedEvents(log, source);
}

// No backend listens on ports 1 or 2. Until a probe succeeds, URL and ResolveURL give the first
// candidate without waiting.
TEST(Probe, FirstCandidateIsUsedUntilAProbeSucceeds) {
  ScopedCandidates c({"http://127.0.0.1:1/api/client/v1", "http://127.0.0.1:2/api/client/v1"});
  ProbeService p("", nullptr, nullptr);
  EXPECT_EQ(p.URL(), "http://127.0.0.1:1/api/client/v1");
  // Returns at once: a 15 s wait here would hang the test well past its event.
  EXPECT_EQ(p.ResolveURL(15s), "http://127.0.0.1:1/api/client/v1");
}

// Each way the first backend can fail is logged as its own event. A refused envelope gives
// not_success, while a transport error, a 500 or HTML gives ping_failed.
TEST(Probe, SecondCandidateWinsAfterTheFirstFails) {
  struct Case {
    const char* name;
    std::function<void(TestBackend&)> breakFirst;
    const char* wantEvent;
  } cases[] = {
      {"refusal", [](TestBackend& b) { b.SetReply("/ping", 200, R"({"success":false,"msg":"down"})"); },
       "not_success"},
      {"connection refused", [](TestBackend& b) { b.SetFailure(Failure::Down); }, "ping_failed"},
      {"500", [](TestBackend& b) { b.SetFailure(Failure::ServerError); }, "ping_failed"},
      {"html", [](TestBackend& b) { b.SetFailure(Failure::HTML); }, "ping_failed"},
  };
  for (const auto& tc : cases) {
    // Two fresh backends per case, so one case's failure mode does not carry into the next.
    TestBackend first, second;
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());
    const std::string firstURL = first.BaseURL();
    tc.breakFirst(first);
    ScopedCandidates c({firstURL, second.BaseURL()});
    auto log = applog::AppLogger::New();
    ProbeService p(
        "abc", [] { return std::string("tok"); }, nullptr);
    EXPECT_EQ(p.Probe(log), second.BaseURL()) << tc.name;
    EXPECT_EQ(p.URL(), second.BaseURL()) << tc.name;
    EXPECT_EQ(events(log, "probe"),
              (std::vector<std::string>{"start", "ping_attempt", tc.wantEvent, "ping_attempt", "active"}))
        << tc.name;
    // Found once per run: a later probe asks nobody.
    second.ClearRequests();
    EXPECT_EQ(p.Probe(log), second.BaseURL());
    // After a success the probe keeps its result and asks no backend again.
    EXPECT_TRUE(second.Requests().empty());
  }
}

// When every candidate fails, Probe returns "" but URL stays on the first candidate.
TEST(Probe, NoCandidateAnswersLeavesTheFirstInUse) {
  TestBackend b;
  ASSERT_TRUE(b.Start());
  b.SetFailure(Failure::ServerError);
  ScopedCandidates c({b.BaseURL()});
  auto log = applog::AppLogger::New();
  ProbeService p("", nullptr, nullptr);
  EXPECT_EQ(p.Probe(log), "");
  EXPECT_EQ(p.URL(), b.BaseURL());
  EXPECT_EQ(events(log, "probe").back(), "no_active");
}

// With no candidates, ResolveURL waits out its full limit before returning "". CheckUpdate then
// fails, yet still fills the current version and the release page.
TEST(Probe, EmptyCandidateListWaitsTheLimitAndReturnsEmpty) {
  ScopedCandidates c({});
  auto log = applog::AppLogger::New();
  ProbeService p("", nullptr, nullptr);
  EXPECT_EQ(p.Probe(log), "");
  EXPECT_EQ(events(log, "probe"), (std::vector<std::string>{"start", "no_urls"}));
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(p.ResolveURL(200ms), "");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
  // Nothing to check an update against.
  auto [info, err] = p.CheckUpdate(log);
  EXPECT_TRUE(err);
  EXPECT_EQ(info.Current, AppVersion());
  EXPECT_EQ(info.LastUpdateDescriptionURL, "http://127.0.0.1:9/releases/latest");
}

// After Stop, Probe returns "" at once and sends no request.
TEST(Probe, StopIsFinal) {
  TestBackend b;
  ASSERT_TRUE(b.Start());
  ScopedCandidates c({b.BaseURL()});
  ProbeService p("", nullptr, nullptr);
  p.Stop();
  EXPECT_EQ(p.Probe(applog::AppLogger()), "");
  EXPECT_TRUE(b.Requests().empty());
}

// Three candidates point at one slow backend. Stop during the first ping must end Probe within 5 s
// rather than after 120 s or after trying the other two.
TEST(Probe, StopEndsARunningProbeAtOnce) {
  TestBackend b;
  ASSERT_TRUE(b.Start());
  b.SetSlowDelay(120s);
  b.SetFailure(Failure::Slow);
  ScopedCandidates c({b.BaseURL(), b.BaseURL(), b.BaseURL()});
  ProbeService p("", nullptr, nullptr);
  auto pending = std::async(std::launch::async, [&] { return p.Probe(applog::AppLogger()); });
  ASSERT_TRUE(b.WaitForRequests(std::string(fixtures::kAPIPrefix) + "/ping", 1, 30s));
  p.Stop();
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(pending.get(), "");
}

// The version string is trimmed and the URL kept as sent. An empty reply means the backend's
// built-in answer, which the "same" case shows to be 1.6.1. Available must match
// versionGreater(latest, current).
TEST(UpdateCheck, ReadsTheBackendsLatestVersion) {
  TestBackend b;
  ASSERT_TRUE(b.Start());
  ScopedCandidates c({b.BaseURL()});
  const std::string current = AppVersion();
  struct Case {
    const char* name;
    std::string reply;  // envelope of "/version/windows"; empty: the contract's own
    bool wantErr;
    std::string wantLatest, wantURL;
    std::string wantEvent;
  } cases[] = {
      {"newer with blanks", R"({"success":true,"data":{"version":" 99.7.0 ","url":""}})", false, "99.7.0", "",
       "current"},
      {"same", "", false, "1.6.1", "", "current"},
      {"data is a text", R"({"success":true,"data":"1.7.0"})", true, "", "", "parse_failed"},
      {"refused", R"({"success":false,"msg":"no"})", false, "", "", "not_success"},
      {"no data", R"({"success":true})", false, "", "", "empty_data"},
      {"data null", R"({"success":true,"data":null})", false, "", "", "current"},
      {"with url", R"({"success":true,"data":{"version":"0.1","url":" http://127.0.0.1:9/o.exe ","x":1}})",
       false, "0.1", "http://127.0.0.1:9/o.exe", "current"},
  };
  for (const auto& tc : cases) {
    // Clearing the replies makes the backend give its built-in version answer.
    if (tc.reply.empty()) {
      b.ClearReplies();
    } else {
      b.SetReply("/version/windows", 200, tc.reply);
    }
    auto log = applog::AppLogger::New();
    ProbeService p("", nullptr, nullptr);
    auto [info, err] = p.CheckUpdate(log);
    // `err` is a Status, so !err is true when the check failed.
    EXPECT_EQ(!err, tc.wantErr) << tc.name;
    EXPECT_EQ(info.Current, current) << tc.name;
    EXPECT_EQ(info.Latest, tc.wantLatest) << tc.name;
    EXPECT_EQ(info.URL, tc.wantURL) << tc.name;
    EXPECT_EQ(info.Available, versionGreater(tc.wantLatest, current)) << tc.name;
    EXPECT_EQ(info.LastUpdateDescriptionURL, "http://127.0.0.1:9/releases/latest") << tc.name;
    EXPECT_EQ(events(log, "version").back(), tc.wantEvent) << tc.name;
  }

  // Backend down: the error is for the log; the result is still filled.
  b.SetFailure(Failure::Down);
  auto log = applog::AppLogger::New();
  auto [info, err] = ProbeService("", nullptr, nullptr).CheckUpdate(log);
  EXPECT_FALSE(err);
  EXPECT_EQ(info.Current, current);
  EXPECT_FALSE(info.Available);
  EXPECT_EQ(events(log, "version"), (std::vector<std::string>{"check", "check_failed"}));

  // Keys are serialized in field order, with the release page under "lastUpdateDescriptionUrl".
  ordered_json j = VersionInfo{"1.6.1", "1.7.0", true, "", "http://r"};
  EXPECT_EQ(
      j.dump(),
      R"({"current":"1.6.1","latest":"1.7.0","available":true,"url":"","lastUpdateDescriptionUrl":"http://r"})");
}

}  // namespace
}  // namespace orvo::api
