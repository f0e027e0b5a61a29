/*
 * Keeps the version in a function-local static guarded by one mutex; SetAppVersion trims its input
 * and stores "0.0.0" for blank text.
 */
#include "core/app_version.h"

#include <mutex>
#include <utility>

#include "core/strings.h"

namespace orvo {

namespace {
std::mutex gMu;
std::string& versionLocked() {
  static std::string v = "0.0.0";
  return v;
}
}  // namespace

std::string AppVersion() {
  std::lock_guard lock(gMu);
  return versionLocked();
}

void SetAppVersion(std::string version) {
  std::string v = TrimSpace(version);
  std::lock_guard lock(gMu);
  versionLocked() = v.empty() ? "0.0.0" : std::move(v);
}

}  // namespace orvo
