// The proxy settings of the desktop through GIO GSettings. Which keys the
// user had set themselves is read from the user value (not the effective
// one), so a restore resets the others to the schema's defaults instead of
// pinning today's defaults as user values.
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <mutex>

#include "platform/system_proxy.h"

namespace orvo::platform {
namespace {

// The child schemas are this id plus ".http", ".https" and ".socks".
constexpr const char* kSchema = "org.gnome.system.proxy";

// Every key captured and restored: "<child>/<key>", the child empty for the
// main schema. The mode comes last: applying and restoring it last means
// no reader sees manual mode with half-written servers.
const char* const kKeys[] = {"http/host",  "http/port",  "https/host",   "https/port",
                             "socks/host", "socks/port", "ignore-hosts", "mode"};

// Equivalent of the Windows bypass list: names, loopback, private ranges.
const char* const kIgnoreHosts[] = {"localhost",      "127.0.0.0/8",   "::1",
                                    "10.0.0.0/8",     "172.16.0.0/12", "192.168.0.0/16",
                                    "169.254.0.0/16", "fe80::/10",     "fc00::/7"};

// Guards the test overrides. Open copies them under this lock at its start, so a change applies
// from the next Open onward.
std::mutex gTestMu;
std::string gTestKeyfile;
std::string gTestSchemaDir;

// Owns one GVariant reference.
struct VariantPtr {
  // May hold null, which is what g_settings_get_user_value returns for a key the user never set.
  // Copying is deleted so the reference is dropped exactly once.
  GVariant* p;
  explicit VariantPtr(GVariant* v) : p(v) {}
  ~VariantPtr() {
    if (p) g_variant_unref(p);
  }
  VariantPtr(const VariantPtr&) = delete;
  VariantPtr& operator=(const VariantPtr&) = delete;
  GVariant* get() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// The open schema set: the main schema and its children, on the backend in
// force (the desktop's default, or the test keyfile).
class ProxySettings {
 public:
  // The children are opened in the order main, http, https, socks, which gives the indices 0 to 3
  // that Locate and SchemaOf rely on. A null backend means GSettings' default. If a schema is
  // missing, the partly built object frees the count_ entries already made.
  static Result<ProxySettings> Open() {
    std::string keyfile, schemaDir;
    {
      std::lock_guard lock(gTestMu);
      keyfile = gTestKeyfile;
      schemaDir = gTestSchemaDir;
    }
    ProxySettings ps;
    if (!schemaDir.empty()) {
      GError* err = nullptr;
      ps.source_ = g_settings_schema_source_new_from_directory(schemaDir.c_str(), nullptr, FALSE, &err);
      if (!ps.source_) {
        std::string msg = err ? err->message : "unknown error";
        if (err) g_error_free(err);
        return Fail("system proxy: schemas: " + msg);
      }
    } else {
      GSettingsSchemaSource* def = g_settings_schema_source_get_default();
      // This can be null when no schemas are installed; every lookup below then fails as "not
      // installed".
      if (def) ps.source_ = g_settings_schema_source_ref(def);
    }
    if (!keyfile.empty()) ps.backend_ = g_keyfile_settings_backend_new(keyfile.c_str(), "/", nullptr);
    for (const char* child : {"", "http", "https", "socks"}) {
      std::string id = *child ? std::string(kSchema) + "." + child : kSchema;
      GSettingsSchema* schema =
          ps.source_ ? g_settings_schema_source_lookup(ps.source_, id.c_str(), TRUE) : nullptr;
      if (!schema) return Fail("system proxy: settings schema " + id + " is not installed");
      ps.schemas_[ps.count_] = schema;
      ps.settings_[ps.count_] = g_settings_new_full(schema, ps.backend_, nullptr);
      ps.count_++;
    }
    return ps;
  }

  ProxySettings() = default;
  // The new object starts empty and swaps with the source, so the moved-from object frees nothing.
  ProxySettings(ProxySettings&& o) noexcept { *this = std::move(o); }
  ProxySettings& operator=(ProxySettings&& o) noexcept {
    std::swap(source_, o.source_);
    std::swap(backend_, o.backend_);
    std::swap(count_, o.count_);
    for (int i = 0; i < 4; ++i) {
      std::swap(schemas_[i], o.schemas_[i]);
      std::swap(settings_[i], o.settings_[i]);
    }
    return *this;
  }
  ~ProxySettings() {
    for (int i = 0; i < count_; ++i) {
      if (settings_[i]) g_object_unref(settings_[i]);
      if (schemas_[i]) g_settings_schema_unref(schemas_[i]);
    }
    if (backend_) g_object_unref(backend_);
    if (source_) g_settings_schema_source_unref(source_);
  }

  // The settings object and key name of "<child>/<key>".
  std::pair<GSettings*, std::string> Locate(std::string_view path) const {
    // A path without a slash maps to the main schema. Any child other than http or https maps to
    // index 3 (socks). For example, "https/port" gives settings_[2] and the key "port".
    auto slash = path.find('/');
    if (slash == std::string_view::npos) return {settings_[0], std::string(path)};
    std::string_view child = path.substr(0, slash);
    int idx = child == "http" ? 1 : child == "https" ? 2 : 3;
    return {settings_[idx], std::string(path.substr(slash + 1))};
  }

  // Must use the same mapping as Locate so the key type comes from the schema whose settings are
  // written.
  GSettingsSchema* SchemaOf(std::string_view path) const {
    auto slash = path.find('/');
    if (slash == std::string_view::npos) return schemas_[0];
    std::string_view child = path.substr(0, slash);
    return schemas_[child == "http" ? 1 : child == "https" ? 2 : 3];
  }

 private:
  GSettingsSchemaSource* source_ = nullptr;
  GSettingsBackend* backend_ = nullptr;
  GSettingsSchema* schemas_[4] = {};
  GSettings* settings_[4] = {};
  int count_ = 0;
};

// Takes ownership of a floating value from g_variant_new_* and releases it on every path, so
// callers pass new values without unref. Fails when the key cannot be written.
Status setValue(const ProxySettings& ps, std::string_view path, GVariant* value) {
  auto [s, key] = ps.Locate(path);
  g_variant_ref_sink(value);
  gboolean ok = g_settings_set_value(s, key.c_str(), value);
  g_variant_unref(value);
  if (!ok) return Fail(std::string(path) + ": not writable");
  return Ok();
}

// Parses text saved by g_variant_print back using the key's own schema type. For example, "8080"
// becomes an int32 for a port key and "'manual'" becomes a string.
Status setText(const ProxySettings& ps, std::string_view path, const std::string& text) {
  auto [s, key] = ps.Locate(path);
  auto* schemaKey = g_settings_schema_get_key(ps.SchemaOf(path), key.c_str());
  const GVariantType* type = g_settings_schema_key_get_value_type(schemaKey);
  GError* err = nullptr;
  GVariant* v = g_variant_parse(type, text.c_str(), nullptr, nullptr, &err);
  g_settings_schema_key_unref(schemaKey);
  if (!v) {
    std::string msg = err ? err->message : "unreadable value";
    if (err) g_error_free(err);
    return Fail(std::string(path) + ": " + msg);
  }
  return setValue(ps, path, v);
}

// "host:port" (the host may be bracketed IPv6).
Result<std::pair<std::string, int>> splitServer(const std::string& server) {
  // The last colon is used so "[::1]:8080" splits before the port; the brackets are then stripped,
  // giving "::1" and 8080. An empty host (colon at 0) or an empty port (port stays 0) is rejected.
  auto colon = server.rfind(':');
  if (colon == std::string::npos || colon == 0) return Fail("invalid proxy server address: " + server);
  std::string host = server.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  int port = 0;
  for (char c : server.substr(colon + 1)) {
    // The limit is checked before each new digit is added, so port never exceeds 655359 and cannot
    // overflow. For example, "9999999" is refused at its seventh digit.
    if (c < '0' || c > '9' || port > 65535) return Fail("invalid proxy server address: " + server);
    port = port * 10 + (c - '0');
  }
  if (port <= 0 || port > 65535) return Fail("invalid proxy server address: " + server);
  return std::pair{host, port};
}

}  // namespace

// Empty strings bring back the default schema source and backend for later Opens.
void SetSystemProxyBackendForTesting(const std::string& keyfile, const std::string& schemaDir) {
  std::lock_guard lock(gTestMu);
  gTestKeyfile = keyfile;
  gTestSchemaDir = schemaDir;
}

// For each key, records whether the user set it (a non-null user value) together with the
// effective value as text. Restore uses had to choose between writing that text and resetting the
// key.
Result<SavedProxy> CaptureSystemProxy() {
  auto ps = ProxySettings::Open();
  if (!ps) return std::unexpected(ps.error());
  SavedProxy saved;
  for (const char* path : kKeys) {
    auto [s, key] = ps->Locate(path);
    VariantPtr user(g_settings_get_user_value(s, key.c_str()));
    VariantPtr value(g_settings_get_value(s, key.c_str()));
    gchar* text = g_variant_print(value.get(), FALSE);
    saved.settings.push_back({.key = path, .had = static_cast<bool>(user), .value = text});
    g_free(text);
  }
  return saved;
}

// Both servers are checked before anything is opened, so bad input changes nothing. HTTPS reuses
// the HTTP server.
Status ApplySystemProxy(const std::string& httpServer, const std::string& socksServer) {
  auto http = splitServer(httpServer);
  if (!http) return std::unexpected(http.error());
  auto socks = splitServer(socksServer);
  if (!socks) return std::unexpected(socks.error());
  auto ps = ProxySettings::Open();
  if (!ps) return std::unexpected(ps.error());

  GVariantBuilder ignore;
  g_variant_builder_init(&ignore, G_VARIANT_TYPE_STRING_ARRAY);
  for (const char* h : kIgnoreHosts) g_variant_builder_add(&ignore, "s", h);
  struct Write {
    const char* path;
    GVariant* value;
  } writes[] = {
      {"http/host", g_variant_new_string(http->first.c_str())},
      {"http/port", g_variant_new_int32(http->second)},
      {"https/host", g_variant_new_string(http->first.c_str())},
      {"https/port", g_variant_new_int32(http->second)},
      {"socks/host", g_variant_new_string(socks->first.c_str())},
      {"socks/port", g_variant_new_int32(socks->second)},
      {"ignore-hosts", g_variant_builder_end(&ignore)},
      {"mode", g_variant_new_string("manual")},
  };
  Status result = Ok();
  for (auto& w : writes) {
    // After the first failure, the remaining floating values are sunk and released without being
    // written, and result keeps the first error. Because mode is last, it is left unchanged if any
    // server write failed.
    if (!result) {
      g_variant_unref(g_variant_ref_sink(w.value));  // not written after a failure
      continue;
    }
    result = setValue(*ps, w.path, w.value);
  }
  // Flushes pending writes to the backend before returning.
  g_settings_sync();
  return result;
}

Status RestoreSystemProxy(const std::optional<SavedProxy>& saved) {
  auto ps = ProxySettings::Open();
  if (!ps) return std::unexpected(ps.error());
  // With nothing saved, only the mode is set to "none"; the server keys are left as they are and
  // the result is ignored.
  if (!saved) {
    (void)setValue(*ps, "mode", g_variant_new_string("none"));
    g_settings_sync();
    return Ok();
  }
  // Everything but the mode first (errors ignored), then the mode, whose
  // failure is the one reported.
  Status modeResult = Ok();
  const SavedSetting* mode = nullptr;
  for (const auto& s : saved->settings) {
    if (s.key == "mode") {
      mode = &s;
      continue;
    }
    auto [obj, key] = ps->Locate(s.key);
    // A key the user had set gets its saved text back. Any other key is reset to the schema
    // default, removing the user value.
    if (s.had) {
      (void)setText(*ps, s.key, s.value);
    } else {
      g_settings_reset(obj, key.c_str());
    }
  }
  if (mode) {
    if (mode->had) {
      modeResult = setText(*ps, "mode", mode->value);
    } else {
      auto [obj, key] = ps->Locate("mode");
      g_settings_reset(obj, key.c_str());
    }
  } else {
    // A saved list without a mode entry falls back to "none".
    modeResult = setValue(*ps, "mode", g_variant_new_string("none"));
  }
  g_settings_sync();
  return modeResult;
}

}  // namespace orvo::platform
