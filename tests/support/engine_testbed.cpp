/*
 * Builds a self-contained tunnel test rig. The constructor brings parts up in order: engine
 * symlinks and search root, a private TMPDIR, the proxy-settings keyfile, a loopback HTTP target,
 * then a v2ray server whose outbound needs the target's port. Each step that fails records error_
 * and returns early, so ok() must be checked before use. The destructor undoes the process, thread
 * and global test hooks whether or not setup finished. The profile builders, FetchVia and the
 * gsettings and log readers let a test drive an engine against this rig and inspect what it did.
 */
#include "support/engine_testbed.h"

#include <curl/curl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/system_proxy.h"
#include "vpn/engine_paths.h"
#include "vpn/wait_port.h"

namespace orvo::test {
namespace fs = std::filesystem;
namespace {

// The server inbounds and the client profiles both read these credentials, so changing one side
// alone breaks the handshake.
constexpr const char* kUUID = "6e8f3c2a-1b4d-4e5f-9a7b-2c3d4e5f6a7b";
constexpr const char* kSSPassword = "orvo-test-password";
constexpr int kVlessPort = 20001;
constexpr int kShadowsocksPort = 20002;

// libcurl write callback: appends each chunk to the std::string passed as WRITEDATA. Returning
// size * n tells curl the whole chunk was taken; any other value aborts the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Drains a stream until a read fails or returns 0 (end of stream), so a read error just ends the
// text early.
std::string readAll(platform::ReadStream& s) {
  std::string text;
  char buf[4096];
  for (;;) {
    auto got = s.Read(buf, sizeof buf);
    if (!got || *got == 0) break;
    text.append(buf, *got);
  }
  return text;
}

}  // namespace

EngineTestbed::EngineTestbed() {
  // Every early return leaves server_ null and targetThread_ unjoined, which the destructor checks
  // before touching them.
  if (!fs::exists("/usr/bin/v2ray")) {
    error_ = "v2ray is not installed (scripts/deps/tunnel.apt)";
    return;
  }
  // Engine directory: bin/xray and bin/sing-box.
  fs::create_directories(at("root/bin"));
  fs::create_symlink(fs::path(ORVO_SOURCE_DIR) / "engines/xray-v2ray-compat", at("root/bin/xray"));
  fs::create_symlink(fs::path(ORVO_SOURCE_DIR) / "tests/fakes/sing-box", at("root/bin/sing-box"));
  // Points engine binary lookup at the testbed root, so the code under test starts these symlinks
  // and not any installed engines.
  vpn::setBinarySearchRootsForTesting(std::vector<std::string>{(at("root")).string()});

  // The engines' temporary files land here, so leftovers can be counted.
  fs::create_directories(at("tmp"));
  // Kept until the destructor resets it as the last step.
  tmpdir_ = std::make_unique<ScopedEnv>("TMPDIR", at("tmp").string());

  platform::SetSystemProxyBackendForTesting(keyfile());

  target_.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kTargetBody, "text/plain");
  });
  // Binds to a free port before the config is written, because the freedom outbound below must
  // name this port.
  targetPort_ = target_.bind_to_any_port("127.0.0.1");
  if (targetPort_ <= 0) {
    error_ = "cannot listen for the target";
    return;
  }
  // Serves on its own thread; the destructor's stop() ends listen_after_bind so the join can
  // return.
  targetThread_ = std::thread([this] { target_.listen_after_bind(); });

  // The freedom outbound redirects every proxied connection to the target, whatever host the
  // client asked for, so FetchVia's default "target.test" needs no DNS.
  std::string config = R"({"log": {"access": ")" + (at("access.log")).string() +
                       R"(", "loglevel": "warning"},
  "inbounds": [
    {"listen": "127.0.0.1", "port": )" +
                       std::to_string(kVlessPort) +
                       R"(, "protocol": "vless",
     "settings": {"clients": [{"id": ")" +
                       kUUID +
                       R"("}], "decryption": "none"}},
    {"listen": "127.0.0.1", "port": )" +
                       std::to_string(kShadowsocksPort) +
                       R"(, "protocol": "shadowsocks",
     "settings": {"method": "aes-128-gcm", "password": ")" +
                       kSSPassword +
                       R"(", "network": "tcp,udp"}}],
  "outbounds": [{"protocol": "freedom", "settings": {"redirect": "127.0.0.1:)" +
                       std::to_string(targetPort_) + R"("}}]})";
  std::ofstream(at("server.json")) << config;
  auto started = platform::StartProcess(
      {.path = "/usr/bin/v2ray", .args = {"-config", (at("server.json")).string()}, .env = {}});
  if (!started) {
    error_ = "start v2ray server: " + started.error().message();
    return;
  }
  server_ = std::move(*started);
  // Each port gets up to 20 seconds; on timeout the server's stderr and stdout go into error_ to
  // show why v2ray did not come up.
  for (int port : {kVlessPort, kShadowsocksPort}) {
    if (!vpn::waitTCPPort("127.0.0.1", port, std::chrono::seconds(20))) {
      error_ = "v2ray server did not open port " + std::to_string(port) + ": " +
               readAll(*server_->TakeStderr()) + readAll(*server_->TakeStdout());
      return;
    }
  }
}

// The server is killed and reaped before the target stops, then the global test hooks are cleared.
EngineTestbed::~EngineTestbed() {
  if (server_) {
    server_->Kill();
    server_->Wait();
  }
  target_.stop();
  if (targetThread_.joinable()) targetThread_.join();
  vpn::setBinarySearchRootsForTesting(std::nullopt);
  platform::SetSystemProxyBackendForTesting("");
  tmpdir_.reset();
}

// A config that profileFromConfig rejects still gives a profile holding only Raw, so tests can
// hand invalid configurations to the engines.
vpn::ServerProfile EngineTestbed::ProfileFor(const std::string& raw) {
  auto p = vpn::profileFromConfig(raw);
  if (!p) {
    vpn::ServerProfile bare;
    bare.Raw = raw;
    return bare;
  }
  p->ProviderID = "test-provider";
  return *p;
}

vpn::ServerProfile EngineTestbed::VlessProfile() const {
  auto p = ProfileFor(R"({"remarks": "Loopback vless",
    "outbounds": [{"protocol": "vless", "tag": "proxy",
      "settings": {"vnext": [{"address": "127.0.0.1", "port": )" +
                      std::to_string(kVlessPort) + R"(,
        "users": [{"id": ")" +
                      kUUID + R"(", "encryption": "none"}]}]},
      "streamSettings": {"network": "tcp", "security": "none"}}]})");
  p.Index = 3;
  return p;
}

vpn::ServerProfile EngineTestbed::ShadowsocksProfile() const {
  return ProfileFor(R"({"remarks": "Loopback shadowsocks",
    "outbounds": [{"protocol": "shadowsocks", "tag": "proxy",
      "settings": {"servers": [{"address": "127.0.0.1", "port": )" +
                    std::to_string(kShadowsocksPort) + R"(,
        "method": "aes-128-gcm", "password": ")" +
                    kSSPassword + R"("}]}}]})");
}

// Returns the body only when the transfer succeeds and the status is exactly 200; a redirect or
// error page yields nullopt.
std::optional<std::string> EngineTestbed::FetchVia(const std::string& proxy, const std::string& host) {
  CURL* h = curl_easy_init();
  if (!h) return std::nullopt;
  std::string body, url = "http://" + host + "/";
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  // An empty no-proxy list keeps a no_proxy environment variable from sending the request around
  // the proxy.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  // Required when curl runs outside the main thread, since signal-based timeouts are not
  // thread-safe.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK || status != 200) return std::nullopt;
  return body;
}

// Returns empty text if v2ray has not created the log yet, since nothing is read from an unopened
// file.
std::string EngineTestbed::AccessLog() const {
  std::stringstream ss;
  ss << std::ifstream(at("access.log")).rdbuf();
  return ss.str();
}

// Compiles a schema directory holding only an unrelated schema and points the proxy backend at it,
// so the desktop proxy schemas cannot be found. Returns false if the compiler cannot start or
// exits non-zero.
bool EngineTestbed::HideDesktopSchemas() {
  fs::create_directories(at("schemas"));
  std::ofstream(at("schemas/org.orvo.unrelated.gschema.xml"))
      << R"(<schemalist><schema id="org.orvo.unrelated" path="/org/orvo/unrelated/">)"
         R"(<key name="x" type="b"><default>false</default></key></schema></schemalist>)";
  auto p =
      platform::StartProcess({.path = "/usr/bin/glib-compile-schemas", .args = {at("schemas").string()}});
  if (!p || (*p)->Wait() != 0) return false;
  platform::SetSystemProxyBackendForTesting(keyfile(), at("schemas").string());
  return true;
}

void EngineTestbed::UseXrayThatNeverListens() {
  fs::remove(at("root/bin/xray"));
  fs::create_symlink(fs::path(ORVO_SOURCE_DIR) / "tests/fakes/xray-never-listens", at("root/bin/xray"));
}

// The fake bridge reads this control file; writing a code makes it exit with that code, removing
// the file lets it keep running.
void EngineTestbed::SetBridgeExit(std::optional<int> code) {
  // Beside the path the bridge is started as (root/bin), not its target.
  auto control = at("root/bin/sing-box.exit");
  if (code) {
    std::ofstream(control) << *code << "\n";
  } else {
    fs::remove(control);
  }
}

// Counts only names beginning with "orvo-", so anything else in TMPDIR is ignored.
int EngineTestbed::TempConfigDirs() const {
  int n = 0;
  for (const auto& e : fs::directory_iterator(at("tmp"))) {
    if (e.path().filename().string().starts_with("orvo-")) ++n;
  }
  return n;
}

std::string EngineTestbed::keyfile() const { return (at("glib-2.0/settings/keyfile")).string(); }

// XDG_CONFIG_HOME and HOME point at the testbed directory, so the keyfile backend uses the same
// file keyfile() names. A start failure returns "<message>" so a test's comparison fails with the
// reason visible; trailing newlines are stripped.
std::string EngineTestbed::GSettings(const std::vector<std::string>& args) const {
  auto p = platform::StartProcess(
      {.path = "/usr/bin/gsettings",
       .args = args,
       .env = {"GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME=" + dir_.path(), "HOME=" + dir_.path()}});
  if (!p) return "<" + p.error().message() + ">";
  std::string text = readAll(*(*p)->TakeStdout());
  (*p)->Wait();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace orvo::test
