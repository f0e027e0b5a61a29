/*
 * Implements KeyProtection for Linux over libsecret and GDBus. When keyring use is allowed and a
 * Secret Service answers on the session bus, Protect stores the key as a keyring item tagged with
 * a fresh random id and writes only the marker and that id to the file. Otherwise it writes the
 * marker and the raw key. Unprotect chooses its path by the marker alone, and DefaultKeyProtection
 * hands out one shared instance for the whole process.
 */
#include "platform/linux/key_protection_linux.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gio/gio.h>
#include <libsecret/secret.h>
#include <openssl/rand.h>

namespace orvo::platform {
namespace {

constexpr int kBusTimeoutMs = 5000;
constexpr size_t kItemIdBytes = 16;

const SecretSchema* masterKeySchema() {
  static const SecretSchema* schema = [] {
    static SecretSchema s;
    // Zeroing the struct ends the attribute list after its single attribute, since libsecret reads
    // attributes until it reaches an entry with a null name.
    std::memset(&s, 0, sizeof s);
    s.name = "net.orvo.MasterKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = "key-id";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return &s;
  }();
  return schema;
}

std::string takeMessage(GError* err) {
  std::string text = err != nullptr && err->message != nullptr ? err->message : "unknown error";
  // Takes ownership of the error: the message is copied before the GError is freed.
  if (err != nullptr) g_error_free(err);
  return text;
}

Result<std::string> randomItemId() {
  unsigned char raw[kItemIdBytes];
  if (RAND_bytes(raw, sizeof raw) != 1) return Fail("storage: random source failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  // The 16 random bytes become 32 lower-case hex characters, two per byte with the high nibble
  // first; isItemId accepts exactly this form.
  for (unsigned char b : raw) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 0xf]);
  }
  return id;
}

bool isItemId(std::string_view id) {
  if (id.size() != 2 * kItemIdBytes) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<std::string> storeInKeyring(std::string_view key) {
  auto id = randomItemId();
  if (!id) return Fail(id.error());
  SecretValue* value =
      secret_value_new(key.data(), static_cast<gssize>(key.size()), "application/octet-stream");
  GError* err = nullptr;
  gboolean ok =
      secret_password_store_binary_sync(masterKeySchema(), SECRET_COLLECTION_DEFAULT, "orvo master key",
                                        value, nullptr, &err, "key-id", id->c_str(), nullptr);
  secret_value_unref(value);
  if (!ok) return Failf("storage: keep master key in the desktop keyring: {}", takeMessage(err));
  return *id;
}

Result<std::string> lookupInKeyring(const std::string& id) {
  GError* err = nullptr;
  SecretValue* value =
      secret_password_lookup_binary_sync(masterKeySchema(), nullptr, &err, "key-id", id.c_str(), nullptr);
  // An error and a missing item are told apart: a null value with no error means no item carries
  // this id.
  if (err != nullptr) return Failf("storage: read master key from the desktop keyring: {}", takeMessage(err));
  if (value == nullptr) return Fail("storage: master key not found in the desktop keyring");
  gsize size = 0;
  const gchar* data = secret_value_get(value, &size);
  // The bytes are copied out before the unref, since data belongs to value.
  std::string key(data, size);
  secret_value_unref(value);
  return key;
}

// Splits "marker\npayload"; a content without a line break has no marker.
bool splitMarker(std::string_view stored, std::string_view& marker, std::string_view& payload) {
  // Only the first line break splits, so a payload of raw key bytes that itself holds a newline
  // stays whole.
  auto nl = stored.find('\n');
  if (nl == std::string_view::npos) return false;
  marker = stored.substr(0, nl);
  payload = stored.substr(nl + 1);
  return true;
}

class LinuxKeyProtection final : public KeyProtection {
 public:
  explicit LinuxKeyProtection(KeyringUse use) : use_(use) {}

  Result<std::string> Protect(std::string_view key) override {
    // With kNever, or with no reachable Secret Service, the key goes into the file; a keyring
    // store that fails is returned as an error and is not retried in file form.
    if (use_ == KeyringUse::kWhenReachable && SecretServiceReachable()) {
      auto id = storeInKeyring(key);
      if (!id) return Fail(id.error());
      return std::string(kKeyringKeyMarker) + "\n" + *id;
    }
    return std::string(kFileKeyMarker) + "\n" + std::string(key);
  }

  Result<std::string> Unprotect(std::string_view stored) override {
    std::string_view marker, payload;
    if (!splitMarker(stored, marker, payload)) return Fail("storage: key.dat is not in a recognised form");
    if (marker == kFileKeyMarker) return std::string(payload);
    if (marker == kKeyringKeyMarker) {
      // The id is checked before it reaches the keyring query.
      if (!isItemId(payload)) return Fail("storage: key.dat names no valid keyring item");
      // Never fall back to another form: the key exists only in the keyring.
      if (!SecretServiceReachable()) {
        return Fail("storage: the master key is kept in the desktop keyring, which is not reachable");
      }
      return lookupInKeyring(std::string(payload));
    }
    return Fail("storage: key.dat is not in a recognised form");
  }

  std::string Caveat(std::string_view stored) const override {
    std::string_view marker, payload;
    if (splitMarker(stored, marker, payload) && marker == kFileKeyMarker) {
      return "master key is protected by file permissions only (no desktop keyring reachable)";
    }
    return {};
  }

 private:
  KeyringUse use_;
};

// The session bus address the process would use, without autolaunching one.
bool sessionBusConfigured() {
  // A non-empty bus address counts as configured without further checks; otherwise
  // $XDG_RUNTIME_DIR/bus must exist and be a socket.
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (addr != nullptr && *addr != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  std::string socket = std::string(runtime) + "/bus";
  struct stat st {};
  return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

bool SecretServiceReachable() {
  // Without a configured bus, g_bus_get_sync could try to autolaunch one, so that case returns
  // false before any connection is made.
  if (!sessionBusConfigured()) return false;
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (bus == nullptr) {
    if (err != nullptr) g_error_free(err);
    return false;
  }
  // Asks the bus daemon whether any connection owns the Secret Service name, waiting at most
  // kBusTimeoutMs; the reply must be a single boolean.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      kBusTimeoutMs, nullptr, &err);
  // The connection reference is dropped right after the call, because it is not used again.
  g_object_unref(bus);
  if (reply == nullptr) {
    if (err != nullptr) g_error_free(err);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

std::shared_ptr<KeyProtection> NewLinuxKeyProtection(KeyringUse use) {
  return std::make_shared<LinuxKeyProtection>(use);
}

std::shared_ptr<KeyProtection> DefaultKeyProtection() {
  static const std::shared_ptr<KeyProtection> protection = NewLinuxKeyProtection(KeyringUse::kWhenReachable);
  return protection;
}

}  // namespace orvo::platform
