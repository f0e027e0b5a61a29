/*
 * Finds engine executables by trying root/"bin"/name across a list of search roots. The roots are
 * the executable's directory and each of its ancestors, then the working directory and its
 * ancestors, with duplicates dropped using the platform's path comparison. A test override guarded
 * by gRootsMu replaces that list entirely. The locate functions keep a failure message listing
 * every path tried, while the resolve functions reduce failure to empty text.
 */
#include "vpn/engine_paths.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/strings.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace orvo::vpn {

namespace fs = std::filesystem;

namespace {

// Guards only the test override; the real root list is rebuilt on every call.
std::mutex gRootsMu;
std::optional<std::vector<std::string>> gTestRoots;

// Paths are compared as the file system does: case-insensitively only where
// the file system ignores case.
bool samePath(const std::string& a, const std::string& b) {
#ifdef _WIN32
  return EqualFoldASCII(a, b);
#else
  return a == b;
#endif
}

void addWithParents(std::vector<std::string>& roots, const fs::path& start) {
  if (start.empty()) return;
  fs::path dir = start.lexically_normal();
  for (;;) {
    std::string s = dir.string();
    // Stripping a trailing separator lets "/a/b/" and "/a/b" count as one root. The size check
    // keeps a bare "/" intact.
    if (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    bool seen = false;
    for (const auto& r : roots) seen = seen || samePath(r, s);
    if (!seen) roots.push_back(s);
    fs::path parent = dir.parent_path();
    // Stops at the file system root, whose parent_path is itself; for example "/" gives "/".
    if (parent.empty() || parent == dir) break;
    dir = parent;
  }
}

fs::path executableDir() {
  std::error_code ec;
#ifdef _WIN32
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // n equal to the buffer size means the path was truncated, so the executable's directory is
  // treated as unknown and contributes no roots.
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  return fs::path(buf).parent_path();
#else
  // When this link cannot be read, the empty result makes addWithParents add nothing, so only the
  // working directory and its parents are searched.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
#endif
}

}  // namespace

std::vector<std::string> binarySearchRoots() {
  {
    std::lock_guard lock(gRootsMu);
    // The override is copied out while locked, so the caller gets its own list.
    if (gTestRoots) return *gTestRoots;
  }
  std::vector<std::string> roots;
  addWithParents(roots, executableDir());
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) addWithParents(roots, cwd);
  return roots;
}

void setBinarySearchRootsForTesting(std::optional<std::vector<std::string>> roots) {
  std::lock_guard lock(gRootsMu);
  gTestRoots = std::move(roots);
}

Result<std::string> resolveBinaryPath(std::string_view label, const std::vector<std::string>& candidates) {
  std::vector<std::string> tried;
  for (const auto& root : binarySearchRoots()) {
    for (const auto& name : candidates) {
      fs::path p = fs::path(root) / "bin" / name;
      std::error_code ec;
      auto st = fs::status(p, ec);
      // fs::status follows symlinks. A status error skips the candidate, which is then listed
      // among the paths tried.
      if (!ec && fs::exists(st) && !fs::is_directory(st)) {
        fs::path abs = fs::absolute(p, ec);
        // If making the path absolute fails, the path as built is returned instead.
        return (ec ? p : abs).string();
      }
      tried.push_back(p.string());
    }
  }
  return Failf("{} binary not found in root bin directory. Tried: {}", label, Join(tried, ", "));
}

Result<std::string> locateXray() { return resolveBinaryPath("xray", {"xray.exe", "xray"}); }
Result<std::string> locateSingBox() { return resolveBinaryPath("sing-box", {"sing-box.exe", "sing-box"}); }

std::string resolveXrayPath() { return locateXray().value_or(""); }
std::string resolveSingBoxPath() { return locateSingBox().value_or(""); }

}  // namespace orvo::vpn
