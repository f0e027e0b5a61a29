// Points XDG_CONFIG_HOME at a fresh temporary directory for one test, so the
// data directory and its encrypted files are private to it.
#pragma once

#include <string>

namespace orvo::testsupport {

class ScopedDataDir {
 public:
  ScopedDataDir();
  ~ScopedDataDir();
  ScopedDataDir(const ScopedDataDir&) = delete;
  ScopedDataDir& operator=(const ScopedDataDir&) = delete;

  const std::string& root() const { return root_; }

 private:
  std::string root_;
  std::string previous_;
  bool hadPrevious_ = false;
};

}  // namespace orvo::testsupport
