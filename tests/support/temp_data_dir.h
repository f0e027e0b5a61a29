// Test helpers for code that keeps files in the data directory.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orvo::test {

// Sets (or, with nullopt, unsets) an environment variable until destroyed.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh directory under $TMPDIR, removed with its content when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A temporary XDG_CONFIG_HOME, so storage::DataDir() is "<tmp>/orvo" until
// destroyed.
class TempDataDir {
 public:
  TempDataDir();
  std::string dataDir() const { return root_.Join("orvo"); }
  std::string dataPath(const std::string& name) const { return dataDir() + "/" + name; }
  const std::string& root() const { return root_.path(); }

 private:
  TempDir root_;
  ScopedEnv env_;
};

// Whole-file helpers for assertions.
std::string ReadFileOrEmpty(const std::string& path);
void WriteFileOrDie(const std::string& path, const std::string& data);
bool FileExists(const std::string& path);
// Names in dir (without "." and "..").
std::vector<std::string> ListDir(const std::string& dir);

// While alive, the calling thread is subject to file permission checks even
// as root (CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH are dropped from its
// effective set and restored afterwards).
class ScopedPermissionChecks {
 public:
  ScopedPermissionChecks();
  ~ScopedPermissionChecks();
  ScopedPermissionChecks(const ScopedPermissionChecks&) = delete;
  ScopedPermissionChecks& operator=(const ScopedPermissionChecks&) = delete;

 private:
  bool changed_ = false;
  unsigned int savedEffective_[2] = {0, 0};
};

}  // namespace orvo::test
