// The tunnel service against a real engine (Debian's v2ray behind the
// xray-compatible launcher) and a real server, all inside the test's own
// network namespace; the TUN bridge is the fake sing-box.
#include "vpn/vpn.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "fakes/fake_clock.h"
#include "support/engine_testbed.h"
#include "support/eventually.h"
#include "support/private_network_test_base.h"
#include "support/state_recorder.h"
#include "vpn/wait_port.h"

namespace orvo::vpn {
namespace {

using namespace std::chrono_literals;
using orvo::test::EngineTestbed;
using orvo::test::Eventually;

// socks5h makes the proxy resolve host names, so names like target.test are looked up by the
// engine, not by the client; these ports must match the ones the service is built with, as the
// gsettings checks expecting 10809 and 10808 show.
const std::string kSocks = "socks5h://127.0.0.1:10808";
const std::string kHTTP = "http://127.0.0.1:10809";

// Each test gets a fresh testbed, logger, fake clock and service; the state recorder collects the
// true/false running transitions so a test can wait for an exact sequence.
class Tunnel : public orvo::test::PrivateNetworkTest {
 protected:
  void SetUp() override {
    PrivateNetworkTest::SetUp();
    // When the private network could not be set up, the base class skips or fails, and the testbed
    // must not be built outside that namespace.
    if (IsSkipped() || HasFatalFailure()) return;
    bed_ = std::make_unique<EngineTestbed>();
    ASSERT_TRUE(bed_->ok()) << bed_->error();
    log_ = applog::AppLogger::New();
    // The service shares clock_, so StartedAt and UptimeSeconds follow the fake clock rather than
    // wall time.
    svc_ = std::make_unique<VPNService>(kDefaultSocksPort, kDefaultHTTPPort, log_, clock_);
    // Registered before any Start, so the recorder also sees the single false that follows a
    // failed start.
    svc_->SetOnStateChange(states_.Callback());
  }
  void TearDown() override {
    // Reverse of construction order: the service goes first, while the testbed it ran engines
    // against is still there.
    svc_.reset();
    bed_.reset();
    PrivateNetworkTest::TearDown();
  }

  // The user's own proxy, set by another GIO program before connecting.
  void seedUserProxy() {
    bed_->GSettings({"set", "org.gnome.system.proxy", "mode", "manual"});
    bed_->GSettings({"set", "org.gnome.system.proxy.http", "host", "10.0.0.1"});
    bed_->GSettings({"set", "org.gnome.system.proxy.http", "port", "3128"});
    bed_->GSettings({"set", "org.gnome.system.proxy", "ignore-hosts", "['intranet.example']"});
  }
  std::string desktopProxy() {
    std::string out;
    // One line per key, covering mode, the ignore list and host/port of all three proxy kinds, so
    // two snapshots compared with EXPECT_EQ catch any key left unrestored.
    for (auto [schema, key] : std::initializer_list<std::pair<const char*, const char*>>{
             {"org.gnome.system.proxy", "mode"},
             {"org.gnome.system.proxy", "ignore-hosts"},
             {"org.gnome.system.proxy.http", "host"},
             {"org.gnome.system.proxy.http", "port"},
             {"org.gnome.system.proxy.https", "host"},
             {"org.gnome.system.proxy.https", "port"},
             {"org.gnome.system.proxy.socks", "host"},
             {"org.gnome.system.proxy.socks", "port"}}) {
      out += std::string(schema) + " " + key + " " + bed_->GSettings({"get", schema, key}) + "\n";
    }
    return out;
  }

  // App-log messages of one event, without the "LEVEL vpn event " prefix.
  std::vector<std::string> events(const std::string& event) {
    std::vector<std::string> out;
    for (const auto& e : log_.Entries()) {
      if (e.Category != "app") continue;
      // The name must be followed by a space or the end of the message, so asking for "process"
      // does not pick up "process_exited" lines.
      auto pos = e.Message.find(" vpn " + event);
      if (pos == std::string::npos) continue;
      // The 5 skips " vpn "; for "INFO vpn process_exited tag=xray signal: killed" this leaves "
      // tag=xray signal: killed", returned without its leading space.
      std::string rest = e.Message.substr(pos + 5 + event.size());
      if (!rest.empty() && rest[0] != ' ') continue;
      out.push_back(rest.empty() ? rest : rest.substr(1));
    }
    return out;
  }
  std::string allLog() {
    std::string out;
    // Messages are cut at 300 characters to keep failure dumps readable.
    for (const auto& e : log_.Entries()) out += e.Category + " " + e.Message.substr(0, 300) + "\n";
    return out;
  }
  // Process id of an engine from its latest "process_started" entry.
  int pidOf(const std::string& tag) {
    int pid = 0;
    for (const auto& m : events("process_started")) {
      if (m.starts_with("tag=" + tag + " pid=")) pid = std::stoi(m.substr(m.find("pid=") + 4));
    }
    return pid;
  }
  // Signal 0 only probes existence; the pid > 0 guard matters because kill with pid 0 would
  // address the whole process group.
  static bool alive(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }
  // The start check does not wait for the inbounds; a loaded machine may
  // open them a little later.
  static void awaitInbounds() {
    ASSERT_TRUE(waitTCPPort("127.0.0.1", kDefaultSocksPort, 20s).has_value());
    ASSERT_TRUE(waitTCPPort("127.0.0.1", kDefaultHTTPPort, 20s).has_value());
  }

  std::unique_ptr<EngineTestbed> bed_;
  applog::AppLogger log_;
  orvo::test::StateRecorder states_;
  // Created with the fixture so SetUp can hand this same instance to the service.
  std::shared_ptr<orvo::test::FakeClock> clock_ = std::make_shared<orvo::test::FakeClock>();
  std::unique_ptr<VPNService> svc_;
};

TEST_F(Tunnel, ProxyModeCarriesTrafficAndRestoresTheDesktopProxy) {
  seedUserProxy();
  const std::string before = desktopProxy();
  struct Case {
    const char* name;
    ServerProfile profile;
  } cases[] = {{"vless", bed_->VlessProfile()}, {"shadowsocks", bed_->ShadowsocksProfile()}};
  // Counts state changes across both cases: each adds a true on start and a false on stop, so the
  // waits are for 1, 2, then 3, 4.
  size_t calls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = svc_->Start(&c.profile, "proxy", RoutingOptions{});
    ASSERT_TRUE(started.has_value()) << started.error().message() << "\n" << allLog();
    EXPECT_EQ(states_.WaitFor(++calls).back(), true);

    auto st = svc_->Status();
    EXPECT_TRUE(st.Running);
    EXPECT_EQ(st.Mode, "proxy");
    EXPECT_EQ(st.PID, pidOf("xray"));
    EXPECT_EQ(st.SelectedName, c.profile.Name);
    EXPECT_EQ(st.SelectedAddress, c.profile.Address + ":" + std::to_string(c.profile.Port));
    EXPECT_EQ(st.LastError, "");
    EXPECT_EQ(st.StartedAt, UnixSeconds(clock_->Now()));
    // 90.9 s on the fake clock must read as 90, so uptime is truncated to whole seconds.
    clock_->Advance(std::chrono::milliseconds(90'900));
    EXPECT_EQ(svc_->Status().UptimeSeconds, 90);

    awaitInbounds();
    EXPECT_EQ(EngineTestbed::FetchVia(kSocks), EngineTestbed::kTargetBody) << allLog();
    EXPECT_EQ(EngineTestbed::FetchVia(kHTTP, "target-over-http.test"), EngineTestbed::kTargetBody)
        << allLog();
    // The testbed's access log shows the target host only if the request went through the tunnel;
    // Eventually allows for the log being written a little later.
    EXPECT_TRUE(Eventually([&] { return bed_->AccessLog().find("tcp:target.test:80") != std::string::npos; }))
        << bed_->AccessLog();
    EXPECT_TRUE(Eventually([&] {
      return bed_->AccessLog().find("tcp:target-over-http.test:80") != std::string::npos;
    })) << bed_->AccessLog();

    EXPECT_EQ(bed_->GSettings({"get", "org.gnome.system.proxy", "mode"}), "'manual'");
    EXPECT_EQ(bed_->GSettings({"get", "org.gnome.system.proxy.http", "host"}), "'127.0.0.1'");
    EXPECT_EQ(bed_->GSettings({"get", "org.gnome.system.proxy.http", "port"}), "10809");
    EXPECT_EQ(bed_->GSettings({"get", "org.gnome.system.proxy.socks", "port"}), "10808");
    // (Addresses in app messages are redacted by the log.)
    ASSERT_EQ(events("proxy_enabled").size(), calls / 2 + 1);
    EXPECT_TRUE(events("proxy_enabled").back().starts_with("http=")) << events("proxy_enabled").back();

    int pid = st.PID;
    ASSERT_TRUE(svc_->Stop().has_value());
    EXPECT_EQ(states_.WaitFor(++calls).back(), false);
    // The snapshot taken before Start, seeded user values included, must be back after every stop.
    EXPECT_EQ(desktopProxy(), before);
    EXPECT_FALSE(svc_->IsRunning());
    EXPECT_FALSE(svc_->Status().Running);
    EXPECT_TRUE(Eventually([&] { return !alive(pid); }));
    // Stopping removes the engine's temporary config directory.
    EXPECT_EQ(bed_->TempConfigDirs(), 0);
  }
}

TEST_F(Tunnel, WithoutDesktopProxySettingsTheTunnelRunsAnyway) {
  // With the schemas hidden, reading and setting the proxy both fail, yet Start still succeeds;
  // the failures show only as log events.
  ASSERT_TRUE(bed_->HideDesktopSchemas());
  auto profile = bed_->VlessProfile();
  ASSERT_TRUE(svc_->Start(&profile, "proxy", RoutingOptions{}).has_value()) << allLog();
  EXPECT_TRUE(svc_->Status().Running);
  ASSERT_EQ(events("proxy_read_failed").size(), 1u);
  EXPECT_TRUE(events("proxy_read_failed")[0].ends_with(" is not installed"))
      << events("proxy_read_failed")[0];
  EXPECT_EQ(events("proxy_enable_failed").size(), 1u);
  EXPECT_TRUE(events("proxy_enabled").empty());
  awaitInbounds();
  EXPECT_EQ(EngineTestbed::FetchVia(kSocks), EngineTestbed::kTargetBody);
  ASSERT_TRUE(svc_->Stop().has_value());
  EXPECT_TRUE(events("proxy_restored").empty()) << "nothing was applied, nothing to restore";
}

TEST_F(Tunnel, ConfigurationTheEngineRejectsFailsTheStart) {
  const std::string before = desktopProxy();
  // Valid for the client, but not a cipher this engine knows: it exits 23.
  auto profile = EngineTestbed::ProfileFor(R"({"outbounds": [{"protocol": "shadowsocks",
    "settings": {"servers": [{"address": "127.0.0.1", "port": 20002,
      "method": "no-such-cipher-256", "password": "x"}]}}]})");
  auto started = svc_->Start(&profile, "proxy", RoutingOptions{});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message(), "xray exited immediately (code=23)") << allLog();

  auto tail = events("process_tail");
  ASSERT_FALSE(tail.empty()) << allLog();
  for (const auto& line : tail) EXPECT_TRUE(line.starts_with("xray [")) << line;
  EXPECT_NE(tail.back().find("unknown cipher method: no-such-cipher-256"), std::string::npos) << tail.back();
  // Logged once, with the same text Start returns and Status keeps as LastError.
  EXPECT_EQ(events("startup_failed"), std::vector<std::string>{"xray exited immediately (code=23)"});

  auto st = svc_->Status();
  EXPECT_FALSE(st.Running);
  EXPECT_EQ(st.LastError, "xray exited immediately (code=23)");
  // After a failed start no server counts as selected.
  EXPECT_EQ(st.SelectedIndex, -1);
  EXPECT_FALSE(svc_->IsRunning());
  EXPECT_FALSE(alive(pidOf("xray")));
  EXPECT_EQ(bed_->TempConfigDirs(), 0);
  EXPECT_EQ(desktopProxy(), before);
  // The start never succeeded, so the recorder's first transition is a false with no true before
  // it.
  EXPECT_EQ(states_.WaitFor(1).back(), false);
}

TEST_F(Tunnel, EngineKilledFromOutsideResetsTheTunnel) {
  seedUserProxy();
  const std::string before = desktopProxy();
  auto profile = bed_->VlessProfile();
  ASSERT_TRUE(svc_->Start(&profile, "proxy", RoutingOptions{}).has_value()) << allLog();
  ASSERT_EQ(states_.WaitFor(1), std::vector<bool>{true});

  // An outside kill: the watcher must notice the exit, report false, clear Mode, keep "signal:
  // killed" as LastError and restore the user's proxy with the reason process_exited.
  ASSERT_EQ(::kill(svc_->Status().PID, SIGKILL), 0);
  EXPECT_EQ(states_.WaitFor(2), (std::vector<bool>{true, false}));
  EXPECT_FALSE(svc_->IsRunning());
  auto st = svc_->Status();
  EXPECT_FALSE(st.Running);
  EXPECT_EQ(st.Mode, "");
  EXPECT_EQ(st.LastError, "signal: killed");
  EXPECT_EQ(desktopProxy(), before);
  EXPECT_EQ(events("proxy_restored"), std::vector<std::string>{"process_exited"});
  EXPECT_EQ(events("process_exited"), std::vector<std::string>{"tag=xray signal: killed"});
  EXPECT_EQ(bed_->TempConfigDirs(), 0);
}

TEST_F(Tunnel, TunModesRunTheBridgeAndLeaveTheDesktopProxyAlone) {
  struct Case {
    std::string requested, mode;
  } cases[] = {{"tun+proxy", "tun+proxy"}, {"", "tun"}};
  const std::string before = desktopProxy();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    // Cleared per case so events() and pidOf() see only this case's entries; the exact one-element
    // comparisons below depend on it.
    log_.Clear();
    auto profile = bed_->VlessProfile();
    auto started = svc_->Start(&profile, c.requested, RoutingOptions{});
    ASSERT_TRUE(started.has_value()) << started.error().message() << "\n" << allLog();
    auto st = svc_->Status();
    EXPECT_TRUE(st.Running);
    EXPECT_EQ(st.Mode, c.mode);
    int xray = pidOf("xray"), bridge = pidOf("sing-box");
    EXPECT_TRUE(alive(xray));
    EXPECT_TRUE(alive(bridge));
    EXPECT_EQ(desktopProxy(), before);
    // The bridge uses the orvo-tun interface and forwards into the engine's socks port 10808.
    EXPECT_EQ(events("tun_bridge"), std::vector<std::string>{"interface=orvo-tun socks_port=10808"});
    EXPECT_EQ(events("tun_requirements"), std::vector<std::string>{"root_or_cap_net_admin"});
    EXPECT_EQ(EngineTestbed::FetchVia(kSocks), EngineTestbed::kTargetBody);

    // The bridge dies: the watcher brings the proxy engine down with it.
    ASSERT_EQ(::kill(bridge, SIGKILL), 0);
    EXPECT_TRUE(Eventually([&] { return !svc_->IsRunning(); })) << allLog();
    EXPECT_TRUE(Eventually([&] { return !alive(xray); }));
    st = svc_->Status();
    EXPECT_FALSE(st.Running);
    EXPECT_EQ(st.LastError, "signal: killed");
    EXPECT_EQ(bed_->TempConfigDirs(), 0);
  }
}

TEST_F(Tunnel, BridgeThatExitsAtOnceFailsTheStart) {
  // The fake bridge exits with code 3 at once; the start must fail with the same "exited
  // immediately" form used for the engine and bring down the engine it had already started.
  bed_->SetBridgeExit(3);
  auto profile = bed_->VlessProfile();
  auto started = svc_->Start(&profile, "tun", RoutingOptions{});
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message(), "sing-box exited immediately (code=3)") << allLog();
  auto tail = events("process_tail");
  ASSERT_FALSE(tail.empty()) << allLog();
  // Tail lines carry the tag "singbox", while the error message spells it "sing-box".
  EXPECT_TRUE(tail.back().starts_with("singbox [")) << tail.back();
  EXPECT_TRUE(tail.back().ends_with("] fake sing-box: exiting with 3")) << tail.back();
  EXPECT_EQ(svc_->Status().LastError, "sing-box exited immediately (code=3)");
  EXPECT_FALSE(svc_->IsRunning());
  EXPECT_TRUE(Eventually([&] { return !alive(pidOf("xray")); }));
  EXPECT_EQ(bed_->TempConfigDirs(), 0);
}

TEST_F(Tunnel, SocksPortThatNeverOpensFailsAfterFiveSeconds) {
  // The engine runs but never opens its socks port, so the tun start's port wait uses up its whole
  // five seconds.
  bed_->UseXrayThatNeverListens();
  auto profile = bed_->VlessProfile();
  auto t0 = std::chrono::steady_clock::now();
  auto started = svc_->Start(&profile, "tun", RoutingOptions{});
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message(), "tcp port wait timeout");
  EXPECT_GE(took, 5s);
  // Start returns the bare wait error; LastError and the failed event add the "xray socks not
  // ready:" context.
  EXPECT_EQ(svc_->Status().LastError, "xray socks not ready: tcp port wait timeout");
  EXPECT_EQ(events("failed"), std::vector<std::string>{"xray socks not ready: tcp port wait timeout"});
  // The service stops the engine itself, so it is logged as process_stopped rather than seen
  // exiting.
  EXPECT_EQ(events("process_stopped"), std::vector<std::string>{"tag=xray"});
  EXPECT_TRUE(Eventually([&] { return !alive(pidOf("xray")); }));
  EXPECT_FALSE(svc_->IsRunning());
  EXPECT_EQ(svc_->Status().Mode, "");
  EXPECT_EQ(bed_->TempConfigDirs(), 0);
}

TEST_F(Tunnel, StartWhileRunningReplacesTheTunnel) {
  auto first = bed_->VlessProfile();
  auto second = bed_->ShadowsocksProfile();
  ASSERT_TRUE(svc_->Start(&first, "proxy", RoutingOptions{}).has_value()) << allLog();
  int oldPid = svc_->Status().PID;
  ASSERT_TRUE(svc_->Start(&second, "proxy", RoutingOptions{}).has_value()) << allLog();
  // Replacing shows as true, false, true: the old tunnel reports stopped before the new one
  // reports running.
  EXPECT_EQ(states_.WaitFor(3), (std::vector<bool>{true, false, true}));
  auto st = svc_->Status();
  EXPECT_TRUE(st.Running);
  EXPECT_NE(st.PID, oldPid);
  EXPECT_EQ(st.SelectedName, second.Name);
  EXPECT_TRUE(Eventually([&] { return !alive(oldPid); }));
  awaitInbounds();
  EXPECT_EQ(EngineTestbed::FetchVia(kSocks), EngineTestbed::kTargetBody);
  // The old engine's watcher ends silently: it was no longer registered.
  EXPECT_TRUE(events("process_exited").empty()) << allLog();
  // One directory remains, belonging to the second engine, which is still running.
  EXPECT_EQ(bed_->TempConfigDirs(), 1);
}

TEST_F(Tunnel, StopDuringATunStartWaitsForIt) {
  bed_->UseXrayThatNeverListens();
  // A 1.5 s socks wait keeps this failing start short.
  svc_->SetTimingsForTesting({.startCheck = 600ms, .socksWait = 1500ms, .warmUp = 15s});
  auto profile = bed_->VlessProfile();
  // Written on the starter thread and read on this one, hence atomic.
  std::atomic<bool> startReturned{false};
  std::thread starter([&] {
    (void)svc_->Start(&profile, "tun", RoutingOptions{});
    startReturned = true;
  });
  // The start is under way (waiting for the port) ...
  ASSERT_TRUE(Eventually([&] { return svc_->Status().Mode == "tun"; }));
  auto during = svc_->Status();
  EXPECT_FALSE(during.Running);
  EXPECT_EQ(during.SelectedName, profile.Name);
  // ... so the stop queues behind it: when it returns, the start has
  // recorded its failure.
  ASSERT_TRUE(svc_->Stop().has_value());
  EXPECT_EQ(events("failed"), std::vector<std::string>{"xray socks not ready: tcp port wait timeout"});
  // Joined before profile and the other captures go out of scope.
  starter.join();
  EXPECT_TRUE(startReturned.load());
  EXPECT_FALSE(svc_->IsRunning());
  EXPECT_EQ(bed_->TempConfigDirs(), 0);
}

}  // namespace
}  // namespace orvo::vpn
