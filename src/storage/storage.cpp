/*
 * Locates the per-user data directory and moves JSON records in and out of it through the master
 * key. A read takes the key, reads the file, decrypts it and parses it. A write takes the key,
 * encodes with indentation, encrypts, creates the directory with owner-only permissions and
 * replaces the file atomically. Both paths fetch the key first, so the first read or write of a
 * process can create key.dat. Every public overload, for json and for ordered_json, goes through
 * one of the two templates.
 */
#include "storage/storage.h"

#include <unistd.h>

#include <cstdlib>

#include "storage/blob.h"
#include "storage/files.h"
#include "storage/master_key.h"

namespace orvo::storage {
namespace {

// The user's configuration directory: an absolute $XDG_CONFIG_HOME, else
// $HOME/.config; empty when neither gives one.
std::string userConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative $XDG_CONFIG_HOME gives empty rather than falling back to $HOME, so DataDir then
  // uses the executable's directory.
  if (xdg != nullptr && *xdg != '\0') return xdg[0] == '/' ? std::string(xdg) : std::string();
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home) + "/.config";
  return {};
}

std::string executableDir() {
  char buf[4096];
  // readlink adds no terminator, so the string is built from the returned length n. A failure
  // gives empty, and DataDir then falls back to ".".
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return dirName(std::string(buf, static_cast<size_t>(n)));
}

template <typename J>
Status readJSON(const std::string& path, J& out) {
  auto key = getMasterKey();
  if (!key) return Fail(key.error());
  auto blob = readFile(path);
  if (!blob) return Fail(blob.error());
  auto plain = decryptBlob(*key, *blob);
  if (!plain) return Fail(plain.error());
  try {
    out = J::parse(*plain);
  } catch (const nlohmann::json::exception& e) {
    // Parse errors are turned into a Status that names the path, so no parse exception leaves
    // storage.
    return Failf("storage: decode {}: {}", path, e.what());
  }
  return Ok();
}

template <typename J>
Status writeJSON(const std::string& path, const J& record) {
  auto key = getMasterKey();
  if (!key) return Fail(key.error());
  auto blob = encryptBlob(*key, EncodeJSONIndent(record));
  if (!blob) return Fail(blob.error());
  // The directory is only created once encryption has succeeded; 0700 matches the mode used for
  // the directory of key.dat.
  if (auto st = mkdirAll(dirName(path), 0700); !st) return st;
  return writeFileAtomic(path, *blob);
}

}  // namespace

std::string DataDir() {
  if (std::string cfg = userConfigDir(); !cfg.empty()) return cfg + "/orvo";
  if (std::string exe = executableDir(); !exe.empty()) return exe;
  return ".";
}

std::string DataPath(std::string_view name) {
  std::string dir = DataDir();
  if (name.empty()) return dir;
  // A trailing slash on the directory is not doubled: "/x/" with "a" gives "/x/a".
  if (dir.ends_with('/')) return dir + std::string(name);
  return dir + "/" + std::string(name);
}

Status ReadJSON(const std::string& path, json& out) { return readJSON(path, out); }
Status ReadJSON(const std::string& path, ordered_json& out) { return readJSON(path, out); }
Status WriteJSON(const std::string& path, const json& record) { return writeJSON(path, record); }
Status WriteJSON(const std::string& path, const ordered_json& record) { return writeJSON(path, record); }
Status Remove(const std::string& path) { return removeFile(path); }

}  // namespace orvo::storage
