// Everything a tunnel test runs against, inside the test's private network
// namespace: a v2ray "server" with vless and shadowsocks inbounds whose
// outbound delivers every connection to a plain HTTP target on loopback,
// an engine directory whose bin/xray is the xray-compatible launcher and
// whose bin/sing-box is the fake bridge, the desktop proxy settings in a
// GSettings keyfile, and a private temporary directory for engine configs.
#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/process.h"
#include "support/temp_data_dir.h"
#include "vpn/profiles.h"

namespace orvo::test {

class EngineTestbed {
 public:
  // Create inside the private network namespace; ok() says whether it all
  // came up, error() why not.
  EngineTestbed();
  ~EngineTestbed();

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  vpn::ServerProfile VlessProfile() const;
  vpn::ServerProfile ShadowsocksProfile() const;
  // A profile with this engine configuration as it stands in a body.
  static vpn::ServerProfile ProfileFor(const std::string& raw);

  // GET http://<host>/ through the proxy URL ("socks5h://127.0.0.1:10808",
  // "http://127.0.0.1:10809"); the body, or nullopt on failure.
  static std::optional<std::string> FetchVia(const std::string& proxy,
                                             const std::string& host = "target.test");

  std::string AccessLog() const;
  // As on a desktop without GNOME's settings schemas installed.
  bool HideDesktopSchemas();
  // Replaces bin/xray with the fake engine that never listens.
  void UseXrayThatNeverListens();
  // Makes the fake bridge exit at once with this code (nullopt: keep running).
  void SetBridgeExit(std::optional<int> code);

  // Directories and files named "orvo-*" in the engines' temporary directory.
  int TempConfigDirs() const;
  std::string keyfile() const;
  std::string home() const { return dir_.path(); }
  // Runs the gsettings tool against the keyfile, as another GIO program.
  std::string GSettings(const std::vector<std::string>& args) const;

  static constexpr const char* kTargetBody = "hello from the target";

 private:
  std::filesystem::path at(const std::string& rel) const { return std::filesystem::path(dir_.path()) / rel; }

  TempDir dir_;
  std::string error_;
  std::unique_ptr<ScopedEnv> tmpdir_;
  httplib::Server target_;
  std::thread targetThread_;
  int targetPort_ = 0;
  std::unique_ptr<platform::Process> server_;
};

}  // namespace orvo::test
