/*
 * Tests capturing, applying and restoring the GNOME proxy settings through GSettings with its
 * keyfile backend in a temporary home. SetUp points the code under test at that keyfile. The
 * gsettings helper runs the external tool with the same backend and home, so the values it reads
 * are what another GIO program would see. The tests check the applied inbound addresses, an exact
 * restore of both values and which keys were set, turning the proxy off without a capture,
 * refusing a malformed address before any write, and failing capture when the desktop schemas are
 * missing.
 */
#include "platform/system_proxy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "support/temp_data_dir.h"

namespace orvo::platform {
namespace {

// The real GSettings with its keyfile backend in a temporary home; the
// user's own settings and what other programs see go through the
// `gsettings` tool of GLib, a separate GIO program.
class SystemProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    // This is the path where GLib's keyfile backend stores settings under XDG_CONFIG_HOME, so the
    // tool and the code under test share one file.
    keyfile_ = home_.Join("glib-2.0/settings/keyfile");
    SetSystemProxyBackendForTesting(keyfile_);
  }
  // An empty path puts the default backend back after each test.
  void TearDown() override { SetSystemProxyBackendForTesting(""); }

  std::string gsettings(const std::vector<std::string>& args) {
    // The launcher passes exactly this environment, so the tool sees only the keyfile backend and
    // the temporary home.
    auto p = StartProcess(
        {.path = "/usr/bin/gsettings",
         .args = args,
         .env = {"GSETTINGS_BACKEND=keyfile", "XDG_CONFIG_HOME=" + home_.path(), "HOME=" + home_.path()}});
    // A start failure comes back as bracketed text, so comparisons fail while showing the message.
    if (!p) return "<" + p.error().message() + ">";
    auto out = (*p)->TakeStdout();
    std::string text;
    char buf[1024];
    for (;;) {
      auto got = out->Read(buf, sizeof buf);
      if (!got || *got == 0) break;
      text.append(buf, *got);
    }
    // A non-zero exit is flagged, but its output is still returned.
    EXPECT_EQ((*p)->Wait(), 0) << "gsettings " << args[0] << " " << args[1];
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::string get(const std::string& schema, const std::string& key) {
    // gsettings prints values in GVariant text form: strings quoted, such as 'manual', and
    // integers bare, such as 10809.
    return gsettings({"get", schema, key});
  }
  void set(const std::string& schema, const std::string& key, const std::string& value) {
    gsettings({"set", schema, key, value});
  }
  std::string keyfileText() {
    std::ifstream in(keyfile_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // What a GIO program sees, key by key.
  std::map<std::string, std::string> view() {
    std::map<std::string, std::string> v;
    // Eight keys: mode and ignore-hosts, plus host and port for http, https and socks.
    for (auto [schema, key] : std::initializer_list<std::pair<const char*, const char*>>{
             {"org.gnome.system.proxy", "mode"},
             {"org.gnome.system.proxy", "ignore-hosts"},
             {"org.gnome.system.proxy.http", "host"},
             {"org.gnome.system.proxy.http", "port"},
             {"org.gnome.system.proxy.https", "host"},
             {"org.gnome.system.proxy.https", "port"},
             {"org.gnome.system.proxy.socks", "host"},
             {"org.gnome.system.proxy.socks", "port"}}) {
      v[std::string(schema) + " " + key] = get(schema, key);
    }
    return v;
  }

  orvo::test::TempDir home_;
  std::string keyfile_;
};

TEST_F(SystemProxy, ApplyPointsEveryGioProgramAtTheLocalInbounds) {
  // The first address serves both http and https; the second serves socks.
  ASSERT_TRUE(ApplySystemProxy("127.0.0.1:10809", "127.0.0.1:10808").has_value());
  auto v = view();
  EXPECT_EQ(v["org.gnome.system.proxy mode"], "'manual'");
  EXPECT_EQ(v["org.gnome.system.proxy.http host"], "'127.0.0.1'");
  EXPECT_EQ(v["org.gnome.system.proxy.http port"], "10809");
  EXPECT_EQ(v["org.gnome.system.proxy.https host"], "'127.0.0.1'");
  EXPECT_EQ(v["org.gnome.system.proxy.https port"], "10809");
  EXPECT_EQ(v["org.gnome.system.proxy.socks host"], "'127.0.0.1'");
  EXPECT_EQ(v["org.gnome.system.proxy.socks port"], "10808");
  // The bypass list covers localhost plus the loopback, private and link-local ranges of IPv4 and
  // IPv6.
  EXPECT_EQ(v["org.gnome.system.proxy ignore-hosts"],
            "['localhost', '127.0.0.0/8', '::1', '10.0.0.0/8', '172.16.0.0/12', '192.168.0.0/16', "
            "'169.254.0.0/16', 'fe80::/10', 'fc00::/7']");
}

TEST_F(SystemProxy, UsersOwnManualProxyComesBackExactly) {
  set("org.gnome.system.proxy", "mode", "manual");
  set("org.gnome.system.proxy.http", "host", "10.0.0.1");
  set("org.gnome.system.proxy.http", "port", "3128");
  set("org.gnome.system.proxy.https", "host", "10.0.0.1");
  set("org.gnome.system.proxy.https", "port", "3128");
  set("org.gnome.system.proxy", "ignore-hosts", "['intranet.example', '10.0.0.0/8']");
  auto before = view();

  auto saved = CaptureSystemProxy();
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  ASSERT_TRUE(ApplySystemProxy("127.0.0.1:10809", "127.0.0.1:10808").has_value());
  ASSERT_NE(view(), before);
  auto restored = RestoreSystemProxy(*saved);
  ASSERT_TRUE(restored.has_value()) << restored.error().message();

  EXPECT_EQ(view(), before);
  // Same values and the same set of user-set keys: the socks keys the user
  // never set are not pinned as their own values.
  EXPECT_EQ(CaptureSystemProxy(), saved);
  // "[system/proxy/socks]" is the keyfile group for the socks schema path.
  EXPECT_EQ(keyfileText().find("[system/proxy/socks]\nhost"), std::string::npos) << keyfileText();
}

TEST_F(SystemProxy, NeverSetKeysAreResetNotWritten) {
  auto saved = CaptureSystemProxy();
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  // In a fresh home, no captured key is marked as set by the user.
  for (const auto& s : saved->settings) EXPECT_FALSE(s.had) << s.key;
  auto before = view();
  ASSERT_TRUE(ApplySystemProxy("127.0.0.1:10809", "127.0.0.1:10808").has_value());
  ASSERT_TRUE(RestoreSystemProxy(*saved).has_value());
  EXPECT_EQ(view(), before);
  // The untouched default mode is 'none'.
  EXPECT_EQ(before["org.gnome.system.proxy mode"], "'none'");
  auto after = CaptureSystemProxy();
  ASSERT_TRUE(after.has_value());
  for (const auto& s : after->settings) EXPECT_FALSE(s.had) << s.key;
}

TEST_F(SystemProxy, RestoreWithoutCaptureSwitchesTheProxyOff) {
  ASSERT_TRUE(ApplySystemProxy("127.0.0.1:10809", "127.0.0.1:10808").has_value());
  // With no saved state, restore switches the mode to 'none'.
  ASSERT_TRUE(RestoreSystemProxy(std::nullopt).has_value());
  EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'none'");
}

TEST_F(SystemProxy, MalformedServerAddressIsRefusedBeforeAnyWrite) {
  auto st = ApplySystemProxy("127.0.0.1", "127.0.0.1:10808");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "invalid proxy server address: 127.0.0.1");
  // The http address has no port. Mode is still 'none', so nothing was written before the refusal.
  EXPECT_EQ(get("org.gnome.system.proxy", "mode"), "'none'");
}

TEST_F(SystemProxy, WithoutTheDesktopSchemasCaptureFails) {
  // A schema directory holding only an unrelated schema.
  std::filesystem::path dir = home_.Join("schemas");
  std::filesystem::create_directories(dir);
  // The schema directory holds only an unrelated schema, so the proxy schemas are missing once it
  // is compiled.
  std::ofstream(dir / "org.orvo.unrelated.gschema.xml")
      << R"(<schemalist><schema id="org.orvo.unrelated" path="/org/orvo/unrelated/">)"
         R"(<key name="x" type="b"><default>false</default></key></schema></schemalist>)";
  auto p = StartProcess({.path = "/usr/bin/glib-compile-schemas", .args = {dir.string()}});
  ASSERT_TRUE(p.has_value());
  ASSERT_EQ((*p)->Wait(), 0);
  // The second argument makes schema lookup use only this compiled directory.
  SetSystemProxyBackendForTesting(keyfile_, dir.string());

  auto saved = CaptureSystemProxy();
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), "system proxy: settings schema org.gnome.system.proxy is not installed");
  // Apply fails as well when the schemas are missing.
  EXPECT_FALSE(ApplySystemProxy("127.0.0.1:10809", "127.0.0.1:10808").has_value());
}

}  // namespace
}  // namespace orvo::platform
