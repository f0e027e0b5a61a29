#include "core/app_version.h"

#include <mutex>

namespace orvo {

namespace {
std::mutex versionMu;
std::string& versionLocked() {
  static std::string v = "0.0.0";
  return v;
}
}  // namespace

std::string AppVersion() {
  std::lock_guard lock(versionMu);
  return versionLocked();
}

void SetAppVersion(std::string v) {
  std::lock_guard lock(versionMu);
  versionLocked() = std::move(v);
}

}  // namespace orvo
