#include "vpn/diagnose.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "core/build_settings.h"
#include "platform/process.h"
#include "support/loopback_server.h"
#include "support/network_lab.h"
#include "support/private_network_test_base.h"
#include "support/temp_data_dir.h"
#include "vpn/ping_ports.h"
#include "vpn/wait_port.h"

namespace orvo::vpn {
namespace {

using Steps = std::vector<std::pair<std::string, std::string>>;  // (id, status[:detail])

// Formats a step as status, or status:detail when a detail exists, which is the form the expected
// lists use.
std::string brief(const DiagnoseStep& s) { return s.Detail.empty() ? s.Status : s.Status + ":" + s.Detail; }

// Keeps step order and pairs each ID with its brief form.
Steps briefSteps(const std::vector<DiagnoseStep>& steps) {
  Steps out;
  for (const auto& s : steps) out.emplace_back(s.ID, brief(s));
  return out;
}

TEST(DiagnoseHelpersTest, PublicAddresses) {
  struct Case {
    const char* ip;
    bool isPublic;
  };
  const Case cases[] = {
      {"203.0.113.9", true},
      {" 8.8.8.8 ", true},
      {"2001:4860::8888", true},
      {"::ffff:8.8.8.8", true},
      {"10.1.2.3", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"172.32.0.1", true},
      {"192.168.1.1", false},
      {"127.0.0.1", false},
      {"169.254.1.1", false},
      {"0.0.0.0", false},
      {"224.0.0.1", false},
      {"::1", false},
      {"::", false},
      {"fd00::1", false},
      {"fe80::1", false},
      {"ff02::1", false},
      {"::ffff:10.0.0.1", false},
      {"", false},
      {"not an ip", false},
      {"1.2.3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPublicIP(c.ip), c.isPublic) << c.ip;
}

// Only a line whose key is exactly ip counts, and the first such line wins; its value is trimmed
// of spaces and a trailing carriage return.
TEST(DiagnoseHelpersTest, TraceAddressIsTheFirstIPLine) {
  EXPECT_EQ(parseCloudflareTraceIP("fl=1\nh=x\nip=203.0.113.9\nts=1\n"), "203.0.113.9");
  EXPECT_EQ(parseCloudflareTraceIP("  ip= 2001:db8::1 \r\nip=1.1.1.1"), "2001:db8::1");
  EXPECT_EQ(parseCloudflareTraceIP("fl=1\nvisit_scheme=https\n"), "");
  EXPECT_EQ(parseCloudflareTraceIP("xip=1.2.3.4"), "");
}

// Known tokens in the error text become the detail; the http probe texts map to request.
TEST(DiagnoseHelpersTest, FailureDetailsFromErrorText) {
  EXPECT_EQ(diagnoseHTTPSDetail("tun interface orvo-tun not_up"), "not_up");
  EXPECT_EQ(diagnoseHTTPSDetail("tun interface not_found"), "not_found");
  EXPECT_EQ(diagnoseHTTPSDetail("bind to tun interface: Operation not permitted"), "bind");
  EXPECT_EQ(diagnoseHTTPSDetail("http probe: Couldn't connect to server"), "request");
  EXPECT_EQ(diagnoseExitDetail("exit address not_public"), "not_public");
  EXPECT_EQ(diagnoseExitDetail("http probe: Timeout was reached"), "request");
}

// An empty mode counts as TUN; a socks port of 0 or -1 falls back to 10808, while a positive port
// is kept.
TEST(DiagnoseHelpersTest, SnapshotFromTheServiceState) {
  struct Case {
    const char* mode;
    int socksPort;
    bool tun;
    int wantPort;
  };
  const Case cases[] = {
      {"", 0, true, 10808},  // nothing started counts as TUN
      {"tun", 10808, true, 10808},
      {"tun+proxy", 20000, true, 20000},
      {"proxy", -1, false, 10808},
  };
  for (const auto& c : cases) {
    auto snap = makeDiagnoseSnapshot(c.mode, c.socksPort, true);
    EXPECT_EQ(snap.tun, c.tun) << c.mode;
    EXPECT_EQ(snap.socksPort, c.wantPort) << c.mode;
    EXPECT_TRUE(snap.running);
  }
}

// ordered_json keeps members in declaration order, so the dump can be compared byte for byte; each
// step repeats the run id.
TEST(DiagnoseJSONTest, StepAndResultKeys) {
  DiagnoseResult r{"17", {{"17", "exit_ip", "ok", "203.0.113.9"}}};
  EXPECT_EQ(ordered_json(r).dump(),
            R"({"runId":"17","steps":[{"runId":"17","id":"exit_ip","status":"ok","detail":"203.0.113.9"}]})");
}

// A DNS server for the TUN lab: answers A queries with one address (or
// none) and AAAA queries with none.
class TinyDNSServer {
 public:
  // Binds UDP port 53 on the given address and records in ok_ whether that worked; the serving
  // thread starts either way and is joined in the destructor.
  TinyDNSServer(const std::string& ip, bool answer) : answer_(answer) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    thread_ = std::thread([this] { serve(); });
  }
  ~TinyDNSServer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  bool ok() const { return ok_; }
  int queries() const { return queries_; }

 private:
  // The 50 ms poll timeout lets the loop notice stop_ shortly after the destructor sets it.
  void serve() {
    unsigned char q[512];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t fromLen = sizeof from;
      ssize_t n = recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
      // 17 bytes is the shortest query: a 12-byte header, a root name of one zero byte, and 4
      // bytes of type and class.
      if (n < 17) continue;
      ++queries_;
      size_t end = 12;  // question name, then type and class
      while (end < static_cast<size_t>(n) && q[end] != 0) end += q[end] + 1;
      // Steps past the zero byte, the 2-byte type and the 2-byte class, so end is one past the
      // question.
      end += 5;
      // Truncated queries get no reply.
      if (end > static_cast<size_t>(n)) continue;
      // The type is the two bytes right after the name; DNS type 1 is A.
      bool typeA = q[end - 4] == 0 && q[end - 3] == 1;
      // The reply starts as a copy of the query's id, flags, counts and question; the flags and
      // counts are then overwritten.
      std::vector<unsigned char> r(q, q + end);
      r[2] = 0x81;  // response, recursion desired
      r[3] = 0x80;  // recursion available, no error
      // Exactly one question.
      r[4] = 0, r[5] = 1;
      bool withAnswer = answer_ && typeA;
      // The answer count is 1 only for an A query while answers are enabled; AAAA and every other
      // type get an empty answer.
      r[6] = 0, r[7] = withAnswer ? 1 : 0;
      // No authority or additional records.
      r[8] = r[9] = r[10] = r[11] = 0;
      if (withAnswer) {
        // One fixed answer record is appended after the question.
        const unsigned char rr[] = {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 203, 0, 113, 7};
        r.insert(r.end(), std::begin(rr), std::end(rr));
      }
      sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    }
  }

  int fd_ = -1;
  bool ok_ = false;
  bool answer_ = true;
  // Atomic because the destructor writes stop_ from the test thread while the serving thread reads
  // it.
  std::atomic<bool> stop_{false};
  // Incremented on the serving thread and read through queries() on the test thread.
  std::atomic<int> queries_{0};
  std::thread thread_;
};

// A namespace holding a TUN link like the bridge's ("orvo-tun" with
// 172.19.0.1/30). The stand-ins for the public DNS resolver and the
// connectivity and trace endpoints live at 8.8.8.8 on that link, so a
// connection pinned to the link reaches them without leaving the namespace.
struct LabSetup {
  // When false, build creates nothing at all, so the interface lookup finds nothing.
  bool link = true;
  bool up = true;
  bool defaultRoute = true;
  // Status the connectivity handler answers with; the default 204 is what a passing check expects.
  int connectivityStatus = 204;
  std::string traceBody = "fl=1\nip=203.0.113.9\nts=1\n";
  bool dnsAnswers = true;
};

class TunLabTest : public test::PrivateNetworkTest {
 protected:
  void SetUp() override {
    saved_ = GetBuildSettings();
    test::PrivateNetworkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    dir_ = std::make_unique<test::TempDir>();
    auto cert = test::MakeLabCertificate(dir_->path(), {"8.8.8.8"});
    ASSERT_TRUE(cert) << cert.error().message();
    cert_ = *cert;
    BuildSettings s = saved_;
    s.caBundle = cert_.certPath;
    s.connectivityURL = "https://8.8.8.8/generate_204";
    s.traceURL = "https://8.8.8.8/cdn-cgi/trace";
    s.dnsCheckName = "check.orvo.test";
    SetBuildSettingsForTesting(s);
  }

  // Stops the HTTPS server before joining its thread, since listen_after_bind returns only after
  // stop; the DNS server is destroyed, which joins its thread, before the settings and temp
  // directory are restored.
  void TearDown() override {
    if (server_) server_->stop();
    if (serverThread_.joinable()) serverThread_.join();
    dns_.reset();
    SetBuildSettingsForTesting(saved_);
    dir_.reset();
    test::PrivateNetworkTest::TearDown();
  }

  void build(const LabSetup& lab) {
    // Copied first, because the HTTP handlers read the status and trace body from setup_ through
    // this.
    setup_ = lab;
    if (!lab.link) return;
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"tuntap", "add", "dev", "orvo-tun", "mode", "tun"},
                                               {"addr", "add", "172.19.0.1/30", "dev", "orvo-tun"},
                                               {"addr", "add", "8.8.8.8/32", "dev", "orvo-tun"}}) {
      auto st = test::RunIP(args);
      ASSERT_TRUE(st) << st.error().message();
    }
    if (lab.up) {
      ASSERT_TRUE(test::RunIP({"link", "set", "orvo-tun", "up"}));
    }
    // The default route is added only on an up link.
    if (lab.up && lab.defaultRoute) {
      ASSERT_TRUE(test::RunIP({"route", "add", "default", "dev", "orvo-tun"}));
    }
    // Servers start only on an up link; on a down or absent link nothing answers at 8.8.8.8.
    if (!lab.up) return;

    dns_ = std::make_unique<TinyDNSServer>("8.8.8.8", lab.dnsAnswers);
    ASSERT_TRUE(dns_->ok());
    server_ = std::make_unique<httplib::SSLServer>(cert_.certPath.c_str(), cert_.keyPath.c_str());
    ASSERT_TRUE(server_->is_valid());
    server_->Get("/generate_204", [this](const httplib::Request&, httplib::Response& res) {
      res.status = setup_.connectivityStatus;
    });
    server_->Get("/cdn-cgi/trace", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(setup_.traceBody, "text/plain");
    });
    ASSERT_TRUE(server_->bind_to_port("8.8.8.8", 443));
    // Bound already: connections wait in the backlog until it listens.
    serverThread_ = std::thread([this] { server_->listen_after_bind(); });
  }

  // The snapshot reports TUN mode with socks port 10808 and the given running flag; no progress
  // callback is passed.
  DiagnoseResult run(bool running = true) {
    diagnoseRunner runner;
    return runner.Diagnose([&] { return diagnoseSnapshotData{true, 10808, running}; }, nullptr);
  }

  BuildSettings saved_;
  std::unique_ptr<test::TempDir> dir_;
  test::LabCertificate cert_;
  LabSetup setup_;
  std::unique_ptr<TinyDNSServer> dns_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread serverThread_;
};

// Each case rebuilds the fixture with TearDown and SetUp, so one case's link and servers never
// carry into the next. Without the default route only the route step fails, because the checks are
// pinned to the link and still reach 8.8.8.8.
TEST_F(TunLabTest, InterfaceAndRouteStates) {
  struct Case {
    const char* name;
    LabSetup lab;
    Steps want;
  };
  const Case cases[] = {
      {"no interface holds the address",
       {.link = false},
       {{"xray", "ok"},
        {"tun", "fail:not_found"},
        {"route", "fail:not_found"},
        {"https", "fail:not_found"},
        {"dns", "fail:dns"},
        {"exit_ip", "fail:not_found"}}},
      {"interface down",
       {.up = false},
       {{"xray", "ok"},
        {"tun", "fail:not_up"},
        {"route", "fail:not_up"},
        {"https", "fail:not_up"},
        {"dns", "fail:dns"},
        {"exit_ip", "fail:not_up"}}},
      {"up without the route",
       {.defaultRoute = false},
       {{"xray", "ok"},
        {"tun", "ok"},
        {"route", "fail:not_via_tun"},
        {"https", "ok"},
        {"dns", "ok"},
        {"exit_ip", "ok:203.0.113.9"}}},
      {"up with the route",
       {},
       {{"xray", "ok"},
        {"tun", "ok"},
        {"route", "ok"},
        {"https", "ok"},
        {"dns", "ok"},
        {"exit_ip", "ok:203.0.113.9"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    build(c.lab);
    // A failed ASSERT inside build only returns from build, so the loop checks for it here and
    // stops.
    if (HasFatalFailure()) return;
    EXPECT_EQ(briefSteps(run().Steps), c.want);
  }
}

// Only the last three steps depend on the endpoints' answers: a 503 fails https with request, a
// private or missing trace address fails exit_ip with not_public, and an empty A answer fails dns.
TEST_F(TunLabTest, EndpointAnswersThatFail) {
  struct Case {
    const char* name;
    LabSetup lab;
    Steps want;  // of "https", "dns" and "exit_ip"
  };
  const Case cases[] = {
      {"connectivity answers 503",
       {.connectivityStatus = 503},
       {{"https", "fail:request"}, {"dns", "ok"}, {"exit_ip", "ok:203.0.113.9"}}},
      {"private exit address",
       {.traceBody = "ip=10.1.2.3\n"},
       {{"https", "ok"}, {"dns", "ok"}, {"exit_ip", "fail:not_public"}}},
      {"trace without an address",
       {.traceBody = "fl=1\nh=x\n"},
       {{"https", "ok"}, {"dns", "ok"}, {"exit_ip", "fail:not_public"}}},
      {"empty DNS answer",
       {.dnsAnswers = false},
       {{"https", "ok"}, {"dns", "fail:dns"}, {"exit_ip", "ok:203.0.113.9"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    build(c.lab);
    if (HasFatalFailure()) return;
    auto steps = briefSteps(run().Steps);
    ASSERT_EQ(steps.size(), 6u);
    // Compares from the fourth step on.
    EXPECT_EQ(Steps(steps.begin() + 3, steps.end()), c.want);
  }
}

// An engine reported as stopped fails only the xray step; the later checks still run on the
// working lab link, so https passes.
TEST_F(TunLabTest, StoppedEngineFailsFirstStepAndTheRestStillRun) {
  build({});
  auto steps = briefSteps(run(false).Steps);
  ASSERT_EQ(steps.size(), 6u);
  EXPECT_EQ(steps[0], (std::pair<std::string, std::string>{"xray", "fail:not_running"}));
  EXPECT_EQ(steps[3], (std::pair<std::string, std::string>{"https", "ok"}));
}

}  // namespace
}  // namespace orvo::vpn

namespace orvo::vpn {
namespace {

// A "SOCKS port" that accepts connections and never answers: a check
// through it hangs until it is cancelled.
class SilentPort {
 public:
  // Binding port 0 lets the kernel pick a free loopback port, read back with getsockname; clients
  // complete their connections in the backlog before any accept.
  SilentPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  // Accepted clients are closed only here, so a check connected to this port hangs until it is
  // cancelled.
  ~SilentPort() {
    for (int c : accepted_) close(c);
    close(fd_);
  }
  int port() const { return port_; }
  // Waits until one more client has connected.
  bool AwaitClient(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    pollfd p{fd_, POLLIN, 0};
    // Waits up to limit for a pending connection and keeps the accepted fd open instead of
    // replying.
    if (poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    accepted_.push_back(c);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> accepted_;
};

// Collects reports from the diagnosing thread; the test waits for one.
class Reports {
 public:
  // The callback runs on the diagnosing thread; each step is appended under the mutex and every
  // waiter is woken.
  DiagnoseCallback callback() {
    return [this](const DiagnoseStep& s) {
      std::lock_guard lock(mu_);
      seen_.push_back(s);
      cv_.notify_all();
    };
  }
  // Waits up to 10 seconds for a report with that ID and status, including reports that arrived
  // before the call.
  bool AwaitReport(const std::string& id, const std::string& status) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const auto& s : seen_) {
        if (s.ID == id && s.Status == status) return true;
      }
      return false;
    });
  }
  // Copies the reports under the lock, in arrival order, as "id status[:detail]".
  std::vector<std::string> list() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& s : seen_) out.push_back(s.ID + " " + brief(s));
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<DiagnoseStep> seen_;
};

class DiagnoseRunTest : public test::PrivateNetworkTest {
 protected:
  // The snapshot reports proxy mode on the given port with the engine not running.
  static std::function<diagnoseSnapshotData()> proxyMode(int socksPort) {
    return [socksPort] { return diagnoseSnapshotData{false, socksPort, false}; };
  }
};

// Every step reports running before its result except tun and route, which are skipped in proxy
// mode; the final result holds six finished steps, each carrying the run id.
TEST_F(DiagnoseRunTest, ProxyModeReportsEveryStepInOrder) {
  int port = 0;
  {
    SilentPort gone;  // its port, once closed, refuses connections
    // The port is read while the listener is open and used after the scope has closed it.
    port = gone.port();
  }

  diagnoseRunner runner;
  Reports reports;
  auto result = runner.Diagnose(proxyMode(port), reports.callback());
  EXPECT_EQ(reports.list(),
            (std::vector<std::string>{"xray running", "xray fail:not_running", "tun skip", "route skip",
                                      "https running", "https fail:request", "dns running", "dns fail:dns",
                                      "exit_ip running", "exit_ip fail:request"}));
  ASSERT_EQ(result.Steps.size(), 6u);
  for (const auto& s : result.Steps) {
    EXPECT_EQ(s.RunID, result.RunID);
    EXPECT_NE(s.Status, "running");
  }
  EXPECT_FALSE(result.RunID.empty());
}

// Cancelling while https hangs on the silent port ends the run within 5 seconds; the cancelled
// step and those after it are left out of the result, and no final report follows "https running".
TEST_F(DiagnoseRunTest, CancelMidCheckReportsNothingForThatStep) {
  SilentPort socks;
  diagnoseRunner runner;
  Reports reports;
  auto run = std::async(std::launch::async,
                        [&] { return runner.Diagnose(proxyMode(socks.port()), reports.callback()); });
  ASSERT_TRUE(reports.AwaitReport("https", "running"));
  // The running report alone is not enough; the accepted connection shows the check is blocked
  // inside its request.
  ASSERT_TRUE(socks.AwaitClient());  // the check is under way
  runner.CancelDiagnose();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto result = run.get();
  EXPECT_EQ(briefSteps(result.Steps),
            (Steps{{"xray", "fail:not_running"}, {"tun", "skip"}, {"route", "skip"}}));
  EXPECT_EQ(reports.list().back(), "https running");
}

// A second Diagnose started while the first hangs cancels the first, which returns with only its
// first three steps; the second run has its own cancellation, so a later CancelDiagnose still
// stops it.
TEST_F(DiagnoseRunTest, SecondRunCancelsTheFirstAndKeepsItsOwnCancel) {
  SilentPort socks;
  diagnoseRunner runner;
  Reports first, second;
  auto run1 = std::async(std::launch::async,
                         [&] { return runner.Diagnose(proxyMode(socks.port()), first.callback()); });
  ASSERT_TRUE(first.AwaitReport("https", "running"));
  // Takes the first run's connection, so the next AwaitClient waits for the second run's.
  ASSERT_TRUE(socks.AwaitClient());

  auto run2 = std::async(std::launch::async,
                         [&] { return runner.Diagnose(proxyMode(socks.port()), second.callback()); });
  ASSERT_EQ(run1.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto r1 = run1.get();
  EXPECT_EQ(briefSteps(r1.Steps), (Steps{{"xray", "fail:not_running"}, {"tun", "skip"}, {"route", "skip"}}));

  // The first run has cleaned up; cancelling now must still reach the second.
  ASSERT_TRUE(second.AwaitReport("https", "running"));
  ASSERT_TRUE(socks.AwaitClient());
  runner.CancelDiagnose();
  ASSERT_EQ(run2.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto r2 = run2.get();
  EXPECT_EQ(r2.Steps.size(), 3u);
  // Each run gets a run id of its own.
  EXPECT_NE(r1.RunID, r2.RunID);
}

// CancelDiagnose with no run in progress, called even twice, must return without effect.
TEST(DiagnoseCancelTest, CancelWithoutRunDoesNothing) {
  diagnoseRunner runner;
  runner.CancelDiagnose();
  runner.CancelDiagnose();
}

}  // namespace
}  // namespace orvo::vpn

namespace orvo::vpn {
namespace {

// Proxy mode against the real engine: the xray-compatible launcher with a
// SOCKS inbound whose traffic leaves directly, and local stand-ins for the
// endpoints (HTTPS on loopback; the DNS check's name is "localhost", which
// the engine resolves, with a listener on port 443 for its connection).
class DiagnoseEngineTest : public test::PrivateNetworkTest {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/v2ray")) GTEST_SKIP() << "v2ray is not installed";
    test::PrivateNetworkTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;

    https_.server().Get("/generate_204",
                        [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    https_.server().Get("/cdn-cgi/trace", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("fl=1\nip=203.0.113.9\nts=1\n", "text/plain");
    });
    https_.Start();
    saved_ = GetBuildSettings();
    BuildSettings s = saved_;
    s.caBundle = cert_.certPath();
    s.connectivityURL = https_.URL("/generate_204");
    s.traceURL = https_.URL("/cdn-cgi/trace");
    s.dnsCheckName = "localhost";
    SetBuildSettingsForTesting(s);
    // TearDown restores settings only when this flag shows they were replaced, because SetUp can
    // return before that point.
    settingsSet_ = true;

    port443_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // SO_REUSEADDR lets the bind succeed while earlier sockets on port 443 linger in TIME_WAIT.
    setsockopt(port443_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(443);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(port443_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(port443_, 16), 0);

    auto port = freeLocalPort();
    ASSERT_TRUE(port);
    socksPort_ = *port;
    std::ofstream(std::filesystem::path(dir_.path()) / "client.json") << ordered_json{
        {"log", {{"loglevel", "warning"}}},
        {"inbounds", ordered_json::array({{{"listen", "127.0.0.1"},
                                           {"port", socksPort_},
                                           {"protocol", "socks"},
                                           {"settings", {{"auth", "noauth"}, {"udp", true}}}}})},
        {"outbounds", ordered_json::array({{{"protocol", "freedom"}, {"tag", "direct"}}})}};
    std::string launcher = std::string(ORVO_SOURCE_DIR) + "/engines/xray-v2ray-compat";
    auto engine = platform::StartProcess(
        {launcher,
         {"run", "-config", (std::filesystem::path(dir_.path()) / "client.json").string()},
         dir_.path(),
         platform::CurrentEnvironment()});
    ASSERT_TRUE(engine) << engine.error().message();
    engine_ = std::move(*engine);
    // Waits up to 10 seconds, so the checks start only once the engine accepts on its SOCKS port.
    ASSERT_TRUE(waitTCPPort("127.0.0.1", socksPort_, std::chrono::seconds(10))) << "engine did not listen";
  }

  // Kills and reaps the engine first, then closes the port 443 listener and stops the HTTPS
  // server, and restores the settings last before the base teardown.
  void TearDown() override {
    if (engine_) {
      engine_->Kill();
      engine_->Wait();
    }
    if (port443_ >= 0) close(port443_);
    https_.Stop();
    if (settingsSet_) SetBuildSettingsForTesting(saved_);
    test::PrivateNetworkTest::TearDown();
  }

  test::TempDir dir_;
  testsupport::TestCertificate cert_;
  testsupport::LoopbackServer https_{cert_};
  BuildSettings saved_;
  bool settingsSet_ = false;
  int port443_ = -1;
  int socksPort_ = 0;
  // Reset by ProxyModeAfterTheEngineStopped, after which TearDown skips it.
  std::unique_ptr<platform::Process> engine_;
};

TEST_F(DiagnoseEngineTest, ProxyModeChecksGoThroughTheEngine) {
  diagnoseRunner runner;
  Reports reports;
  auto result = runner.Diagnose(
      [&] {
        return diagnoseSnapshotData{false, socksPort_, true};
      },
      reports.callback());
  EXPECT_EQ(briefSteps(result.Steps), (Steps{{"xray", "ok"},
                                             {"tun", "skip"},
                                             {"route", "skip"},
                                             {"https", "ok"},
                                             {"dns", "ok"},
                                             {"exit_ip", "ok:203.0.113.9"}}));
  EXPECT_EQ(reports.list(), (std::vector<std::string>{"xray running", "xray ok", "tun skip", "route skip",
                                                      "https running", "https ok", "dns running", "dns ok",
                                                      "exit_ip running", "exit_ip ok:203.0.113.9"}));
}

// Once the engine is killed, its SOCKS port refuses connections, so https and exit_ip fail with
// request and dns fails with dns.
TEST_F(DiagnoseEngineTest, ProxyModeAfterTheEngineStopped) {
  engine_->Kill();
  engine_->Wait();
  engine_.reset();
  diagnoseRunner runner;
  auto result = runner.Diagnose([&] { return diagnoseSnapshotData{false, socksPort_, false}; }, nullptr);
  EXPECT_EQ(briefSteps(result.Steps), (Steps{{"xray", "fail:not_running"},
                                             {"tun", "skip"},
                                             {"route", "skip"},
                                             {"https", "fail:request"},
                                             {"dns", "fail:dns"},
                                             {"exit_ip", "fail:request"}}));
}

}  // namespace
}  // namespace orvo::vpn
