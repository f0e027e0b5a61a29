// The tunnel service without engines: idle state and the failures that
// happen before anything is started.
#include <gtest/gtest.h>

#include "support/state_recorder.h"
#include "support/temp_data_dir.h"
#include "vpn/engine_paths.h"
#include "vpn/vpn.h"

namespace orvo::vpn {
namespace {

// Members are initialised in declaration order, so log_ exists before svc_ is built from it.
class TunnelIdle : public ::testing::Test {
 protected:
  // Clears the binary search override so later tests search the normal locations.
  void TearDown() override { setBinarySearchRootsForTesting(std::nullopt); }
  std::vector<std::string> appMessages() {
    std::vector<std::string> out;
    for (const auto& e : log_.Entries()) out.push_back(e.Message);
    return out;
  }
  applog::AppLogger log_ = applog::AppLogger::New();
  orvo::test::StateRecorder states_;
  VPNService svc_{kDefaultSocksPort, kDefaultHTTPPort, log_};
};

TEST_F(TunnelIdle, StatusOfAnIdleService) {
  json j = svc_.Status();
  // Comparing the whole object pins every idle field, including selectedIndex -1 and the default
  // ports.
  EXPECT_EQ(j, json::parse(R"({"running": false, "mode": "", "pid": 0, "socksPort": 10808, "httpPort": 10809,
    "lastError": "", "selectedIndex": -1, "selectedProvider": "", "selectedName": "", "selectedAddress": "",
    "startedAt": 0, "uptimeSeconds": 0})"));
  // The ordered conversion keeps insertion order, and "running" must come first.
  ordered_json o = svc_.Status();
  EXPECT_EQ(o.begin().key(), "running");
  EXPECT_FALSE(svc_.IsRunning());
}

TEST_F(TunnelIdle, StopWhileIdleSucceedsAndStillTellsTheCallback) {
  svc_.SetOnStateChange(states_.Callback());
  // Stopping an idle service succeeds and still reports false to the callback. WaitFor(1) waits
  // for that single event.
  EXPECT_TRUE(svc_.Stop().has_value());
  EXPECT_EQ(states_.WaitFor(1), std::vector<bool>{false});
}

TEST_F(TunnelIdle, StartWithoutAProfile) {
  // A null profile is refused before anything is logged.
  auto st = svc_.Start(nullptr, "proxy", RoutingOptions{});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "no profile selected");
  EXPECT_TRUE(log_.Entries().empty());
}

TEST_F(TunnelIdle, FailuresBeforeTheEngineStarts) {
  orvo::test::TempDir emptyRoot;
  // An empty search root makes the engine lookup fail. The message then lists the .exe name before
  // the plain one.
  setBinarySearchRootsForTesting(std::vector<std::string>{emptyRoot.path()});
  const std::string vless = R"({"outbounds": [{"protocol": "vless", "settings": {"vnext": [
    {"address": "203.0.113.5", "port": 443, "users": [{"id": "6e8f3c2a-1b4d-4e5f-9a7b-2c3d4e5f6a7b"}]}]}}]})";
  const std::string notFound = "xray binary not found in root bin directory. Tried: " + emptyRoot.path() +
                               "/bin/xray.exe, " + emptyRoot.path() + "/bin/xray";
  struct Case {
    const char* name;
    std::string raw;
    std::string returned;   // "" : only check that it failed
    std::string lastError;  // prefix
  } cases[] = {
      {"no engine executable", vless, notFound, "xray binary not found in root bin directory. Tried: "},
      {"no outbound to carry traffic", R"({"outbounds": [{"protocol": "freedom"}]})", "",
       "xray config validation failed: "},
      {"not a JSON object", "[1, 2]", "", "xray config validation failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerProfile p;
    p.Name = c.name;
    p.Raw = c.raw;
    // Every case must leave LastError as a stage prefix followed by the returned message, keep
    // mode and selection reset, and log a line beginning "ERROR vpn failed " followed by that
    // prefix.
    auto st = svc_.Start(&p, "proxy", RoutingOptions{});
    ASSERT_FALSE(st.has_value());
    if (!c.returned.empty()) {
      EXPECT_EQ(st.error().message(), c.returned);
    }
    auto status = svc_.Status();
    EXPECT_TRUE(status.LastError.starts_with(c.lastError)) << status.LastError;
    EXPECT_TRUE(status.LastError.ends_with(st.error().message())) << status.LastError;
    EXPECT_FALSE(svc_.IsRunning());
    EXPECT_EQ(status.Mode, "");
    EXPECT_EQ(status.SelectedIndex, -1);
    // (Paths are redacted in the log, not in the status.)
    EXPECT_TRUE(appMessages().back().starts_with("ERROR vpn failed " + c.lastError)) << appMessages().back();
  }
}

}  // namespace
}  // namespace orvo::vpn
