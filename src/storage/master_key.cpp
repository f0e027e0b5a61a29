#include "storage/master_key.h"

#include <mutex>

#include "storage/blob.h"
#include "storage/files.h"
#include "storage/storage.h"

namespace orvo::storage {
namespace {

struct KeyState {
  std::mutex mu;  // guards every field; held across the first load
  std::string key;
  std::shared_ptr<platform::KeyProtection> protection;
  applog::AppLogger log;
};

// Never destroyed: owners may still save while the process exits.
KeyState& keyState() {
  static KeyState* state = new KeyState();
  return *state;
}

std::shared_ptr<platform::KeyProtection> protectionLocked(KeyState& s) {
  if (!s.protection) s.protection = platform::DefaultKeyProtection();
  return s.protection;
}

struct LoadedKey {
  std::string key;
  std::string stored;  // the content of key.dat
};

Result<LoadedKey> loadOrCreateMasterKeyLocked(KeyState& s) {
  const std::string path = DataPath("key.dat");
  // 0700: on systems without a keyring the key file is guarded by
  // permissions alone, so the directory admits only its owner.
  if (auto st = mkdirAll(dirName(path), 0700); !st) return Fail(st.error());
  auto content = readFile(path);
  if (content) {
    auto key = unprotectKeyMaterial(*protectionLocked(s), *content);
    if (!key) return Fail(key.error());
    if (key->size() != kKeySize) return Fail(ErrInvalidKeySize());
    return LoadedKey{std::move(*key), std::move(*content)};
  }
  if (!content.error().Is(ErrNotExist())) return Fail(content.error());

  auto key = randomBytes(kKeySize);
  if (!key) return Fail(key.error());
  auto stored = protectKeyMaterial(*protectionLocked(s), *key);
  if (!stored) return Fail(stored.error());
  // Whole or not at all (a torn key.dat would block every later start, as
  // an existing key.dat is never replaced), and never over another
  // process's fresh key.
  if (auto st = createFileAtomic(path, *stored); !st) return Fail(st.error());
  return LoadedKey{std::move(*key), std::move(*stored)};
}

}  // namespace

Result<std::string> protectKeyMaterial(platform::KeyProtection& protection, std::string_view key) {
  if (key.empty()) return Fail(ErrEmptyKeyMaterial());
  return protection.Protect(key);
}

Result<std::string> unprotectKeyMaterial(platform::KeyProtection& protection, std::string_view stored) {
  if (stored.empty()) return Fail(ErrEmptyProtectedKey());
  return protection.Unprotect(stored);
}

Result<std::string> getMasterKey() {
  KeyState& s = keyState();
  std::lock_guard lock(s.mu);
  if (s.key.size() == kKeySize) return std::string(s.key);
  auto loaded = loadOrCreateMasterKeyLocked(s);
  if (!loaded) return Fail(loaded.error());
  s.key = loaded->key;
  if (std::string caveat = protectionLocked(s)->Caveat(loaded->stored); !caveat.empty()) {
    s.log.Warn("storage", "key_protection", caveat);
  }
  return std::string(s.key);
}

void SetLogger(applog::AppLogger log) {
  KeyState& s = keyState();
  std::lock_guard lock(s.mu);
  s.log = std::move(log);
}

void SetKeyProtectionForTesting(std::shared_ptr<platform::KeyProtection> protection) {
  KeyState& s = keyState();
  std::lock_guard lock(s.mu);
  s.protection = std::move(protection);
}

void ResetMasterKeyForTesting() {
  KeyState& s = keyState();
  std::lock_guard lock(s.mu);
  s.key.clear();
}

}  // namespace orvo::storage
