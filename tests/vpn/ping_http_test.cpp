/*
 * Tests building a reduced ping configuration from a profile's raw JSON, and the HTTP probe that
 * runs a temporary engine with it. buildPingConfig is checked directly: outbounds, dns and policy
 * are kept, monitoring sections are dropped, logging is silenced, and one local SOCKS inbound is
 * added. The probe tests run in a private network with a v2ray server holding one vless user and a
 * local HTTPS endpoint. They check that each probe sends one HEAD request through the server and
 * treats any status as an answer. They also check that an engine that exits fails quickly and that
 * the temporary directory is left empty.
 */
#include "vpn/ping_http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "core/build_settings.h"
#include "platform/process.h"
#include "support/geo_files.h"
#include "support/loopback_server.h"
#include "support/private_network_test_base.h"
#include "support/temp_data_dir.h"
#include "vpn/engine_paths.h"
#include "vpn/ping_ports.h"
#include "vpn/ping_profile.h"
#include "vpn/wait_port.h"

namespace orvo::vpn {
namespace {

namespace fs = std::filesystem;

TEST(PingConfigTest, KeepsTheServerAndReplacesInboundsLogAndRouting) {
  const std::string raw = R"({
    "log": {"loglevel": "debug"}, "api": {"tag": "api"}, "stats": {}, "metrics": {}, "observatory": {},
    "burstObservatory": {}, "inbounds": [{"port": 10808, "protocol": "socks"}],
    "dns": {"servers": ["1.1.1.1"]}, "policy": {"levels": {}},
    "routing": {"rules": [{"type": "field", "outboundTag": "direct", "domain": ["geosite:cn"]}]},
    "outbounds": [{"protocol": "freedom", "tag": "direct"}, {"protocol": "vless", "tag": "edge"}]})";
  // 23456 is the port the SOCKS inbound must take.
  auto out = buildPingConfig(raw, 23456);
  ASSERT_TRUE(out) << out.error().message();
  auto cfg = json::parse(*out);
  for (const char* gone : {"api", "stats", "metrics", "observatory", "burstObservatory"}) {
    EXPECT_FALSE(cfg.contains(gone)) << gone;
  }
  EXPECT_EQ(cfg["log"], json::parse(R"({"loglevel": "none"})"));
  EXPECT_EQ(cfg["inbounds"], json::parse(R"([{"tag": "socks", "port": 23456, "listen": "127.0.0.1",
      "protocol": "socks", "settings": {"udp": true, "auth": "noauth"}}])"));
  // The geosite rule to "direct" is replaced by a single rule that sends TCP and UDP to the "edge"
  // outbound.
  EXPECT_EQ(cfg["routing"], json::parse(R"({"domainStrategy": "AsIs",
      "rules": [{"type": "field", "network": "tcp,udp", "outboundTag": "edge"}]})"));
  EXPECT_EQ(cfg["dns"], json::parse(R"({"servers": ["1.1.1.1"]})"));
  EXPECT_EQ(cfg["policy"], json::parse(R"({"levels": {}})"));
  EXPECT_EQ(cfg["outbounds"].size(), 2u);
  EXPECT_NE(out->find("\n  \""), std::string::npos) << "indented by two spaces";
}

TEST(PingConfigTest, RefusesConfigurationsWithoutOutbounds) {
  // An empty array, an array with no objects, and a missing key all give the same error.
  for (const char* raw : {R"({"outbounds": []})", R"({"outbounds": [1, "x"]})", R"({"inbounds": []})"}) {
    auto out = buildPingConfig(raw, 1);
    ASSERT_FALSE(out) << raw;
    EXPECT_EQ(out.error().message(), "ping config has no outbounds");
  }
  // Malformed JSON and a top-level array also fail; their messages are not checked.
  EXPECT_FALSE(buildPingConfig("{broken", 1));
  EXPECT_FALSE(buildPingConfig("[]", 1));
}

// In a private namespace: a v2ray "server" with a vless inbound, and a
// local HTTPS server standing in for the connectivity endpoint. The probe's
// temporary engine is the xray-compatible launcher found in a bin/ beside a
// test root; temporary files go to a directory of the test's own.
class HTTPProbeTest : public test::PrivateNetworkTest {
 protected:
  void SetUp() override {
    // The skip comes before the base class's SetUp runs.
    if (!fs::exists("/usr/bin/v2ray")) GTEST_SKIP() << "v2ray is not installed (scripts/deps/engines.apt)";
    test::PrivateNetworkTest::SetUp();
    // If the base skipped or failed, the rest of the setup would build on an environment that is
    // not there.
    if (IsSkipped() || HasFatalFailure()) return;

    fs::create_directories(fs::path(root_.path()) / "bin");
    // The link is named xray so the resolver finds it in root_/bin. Geo files are written beside
    // it so the probe needs no download.
    fs::create_symlink(fs::path(ORVO_SOURCE_DIR) / "engines" / "xray-v2ray-compat",
                       fs::path(root_.path()) / "bin" / "xray");
    testing::WriteValidGeoFiles((fs::path(root_.path()) / "bin").string());
    setBinarySearchRootsForTesting(std::vector<std::string>{root_.path()});
    // TMPDIR is saved and then redirected, so the probe's temporary files land in tmp_, which
    // tempDirEmpty inspects.
    const char* oldTmp = std::getenv("TMPDIR");
    savedTmp_ = oldTmp ? std::optional<std::string>(oldTmp) : std::nullopt;
    setenv("TMPDIR", tmp_.path().c_str(), 1);

    https_.server().Get("/generate_204", [this](const httplib::Request& req, httplib::Response& res) {
      // Only HEAD requests are counted, so heads_ counts the probes that reached the endpoint.
      if (req.method == "HEAD") ++heads_;
      res.status = status_;
    });
    https_.Start();
    saved_ = GetBuildSettings();
    BuildSettings s = saved_;
    // The test certificate serves as the CA bundle so the HTTPS endpoint is accepted.
    s.caBundle = cert_.certPath();
    s.connectivityURL = https_.URL("/generate_204");
    SetBuildSettingsForTesting(s);

    auto port = freeLocalPort();
    ASSERT_TRUE(port);
    serverPort_ = *port;
    std::ofstream(fs::path(root_.path()) / "server.json") << json{
        {"log", {{"loglevel", "warning"}}},
        {"inbounds",
         json::array(
             {{{"listen", "127.0.0.1"},
               {"port", serverPort_},
               {"protocol", "vless"},
               {"settings", {{"clients", json::array({{{"id", kUser}}})}, {"decryption", "none"}}}}})},
        {"outbounds", json::array({{{"protocol", "freedom"}}})}};
    auto server = platform::StartProcess({"/usr/bin/v2ray",
                                          {"-config", (fs::path(root_.path()) / "server.json").string()},
                                          root_.path(),
                                          platform::CurrentEnvironment()});
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    // Probes wait for the server to accept connections, for up to 10 s, so they do not race its
    // startup.
    auto ready = waitTCPPort("127.0.0.1", serverPort_, std::chrono::seconds(10));
    ASSERT_TRUE(ready) << "v2ray server did not listen";
  }

  void TearDown() override {
    // server_ is null when SetUp stopped early.
    if (server_) {
      server_->Kill();
      server_->Wait();
    }
    https_.Stop();
    // When the test is skipped, saved_ was never filled, so restoring it would install default
    // settings.
    if (!IsSkipped()) SetBuildSettingsForTesting(saved_);
    setBinarySearchRootsForTesting(std::nullopt);
    // TMPDIR is put back as it was, and unset if it had not been set.
    if (savedTmp_) {
      setenv("TMPDIR", savedTmp_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    test::PrivateNetworkTest::TearDown();
  }

  ServerProfile profile() const {
    ServerProfile p;
    p.Name = "probe";
    p.Address = "127.0.0.1";
    p.Port = serverPort_;
    // The vless outbound matches the server's port and user. The freedom outbound is tagged
    // "direct".
    p.Raw =
        json{{"outbounds",
              json::array(
                  {{{"protocol", "vless"},
                    {"settings",
                     {{"vnext",
                       json::array({{{"address", "127.0.0.1"},
                                     {"port", serverPort_},
                                     {"users", json::array({{{"id", kUser}, {"encryption", "none"}}})}}})}}}},
                   {{"protocol", "freedom"}, {"tag", "direct"}}})}}
            .dump();
    return p;
  }

  bool tempDirEmpty() const { return fs::is_empty(tmp_.path()); }

  static constexpr const char* kUser = "5783a3e7-e373-51cd-8642-c83782b807c5";
  test::TempDir root_;
  test::TempDir tmp_;
  std::optional<std::string> savedTmp_;
  testsupport::TestCertificate cert_;
  testsupport::LoopbackServer https_{cert_};
  std::atomic<int> status_{204};
  std::atomic<int> heads_{0};
  BuildSettings saved_;
  int serverPort_ = 0;
  std::unique_ptr<platform::Process> server_;
};

TEST_F(HTTPProbeTest, MeasuresOneRequestThroughTheServer) {
  auto p = profile();
  auto r = PingProfile(&p, "http", nullptr);
  EXPECT_TRUE(r.OK);
  EXPECT_GE(r.MS, 0);
  // This upper bound catches a probe that only returns after a long wait.
  EXPECT_LT(r.MS, 5000);
  EXPECT_EQ(heads_, 1) << "the request reached the endpoint through the server";
  EXPECT_TRUE(tempDirEmpty());
}

TEST_F(HTTPProbeTest, AnyStatusCountsAsAnAnswer) {
  status_ = 500;
  auto p = profile();
  // A 500 still proves the request went through the server.
  EXPECT_TRUE(PingProfile(&p, "http", nullptr).OK);
}

TEST_F(HTTPProbeTest, ConcurrentProbesEachRunTheirOwnEngine) {
  auto p = profile();
  // Both probes share one profile. Each must start its own engine and send its own request, so
  // heads_ reaches 2.
  auto a = std::async(std::launch::async, [&] { return PingProfile(&p, "http", nullptr); });
  auto b = std::async(std::launch::async, [&] { return PingProfile(&p, "http", nullptr); });
  EXPECT_TRUE(a.get().OK);
  EXPECT_TRUE(b.get().OK);
  EXPECT_EQ(heads_, 2);
  EXPECT_TRUE(tempDirEmpty());
}

TEST_F(HTTPProbeTest, EngineThatExitsAtOnceFailsWithinItsWaitAndLeavesNothing) {
  auto start = std::chrono::steady_clock::now();
  // The unknown protocol makes the engine exit at once. The probe then fails after its port wait
  // and sends no request.
  auto r = httpPingCandidate("", 0, R"({"outbounds": [{"protocol": "no-such-protocol", "tag": "proxy"}]})",
                             nullptr);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r, (PingResult{0, false}));
  EXPECT_LT(elapsed, std::chrono::seconds(6)) << "3 s for the port, with room for a slow machine";
  EXPECT_TRUE(tempDirEmpty());
  EXPECT_EQ(heads_, 0);
}

TEST_F(HTTPProbeTest, MissingGeoDataIsOnlyAWarning) {
  // geoip.dat is removed and downloads point at port 1, so fetching geodata fails.
  fs::remove(fs::path(root_.path()) / "bin" / "geoip.dat");
  BuildSettings s = GetBuildSettings();
  s.geoURLBase = "http://127.0.0.1:1/";  // nothing listens there
  SetBuildSettingsForTesting(s);
  auto log = applog::AppLogger::New();
  auto p = profile();
  // The probe still succeeds despite the failed fetch and only logs a warning.
  EXPECT_TRUE(PingProfile(&p, "http", &log).OK);
  bool warned = false;
  for (const auto& e : log.Entries()) {
    if (e.Level == "warn" && e.Message.find("ping_geo_unavailable") != std::string::npos) warned = true;
  }
  EXPECT_TRUE(warned) << "a ping_geo_unavailable warning";
}

TEST_F(HTTPProbeTest, NoEngineOrNoConfigurationMeasuresNothing) {
  // An empty configuration gives a failed result.
  EXPECT_EQ(httpPingCandidate("127.0.0.1", serverPort_, "", nullptr), (PingResult{0, false}));
  fs::create_directories(fs::path(root_.path()) / "no-engine");
  // This root has no bin/xray, so no engine is found.
  setBinarySearchRootsForTesting(std::vector<std::string>{(fs::path(root_.path()) / "no-engine").string()});
  auto p = profile();
  EXPECT_EQ(PingProfile(&p, "http", nullptr), (PingResult{0, false}));
  // Nothing is left behind even when no engine ran.
  EXPECT_TRUE(tempDirEmpty());
}

}  // namespace
}  // namespace orvo::vpn
