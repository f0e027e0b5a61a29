/*
 * Scoped helpers for tests that use files. ScopedEnv saves and restores one environment variable.
 * TempDir owns a mkdtemp directory, and TempDataDir combines the two so XDG_CONFIG_HOME names a
 * fresh directory. Free functions read, write, test and list files. ScopedPermissionChecks clears
 * the DAC override capabilities from the thread's effective set and puts the saved set back
 * afterwards.
 */
#include "support/temp_data_dir.h"

#include <dirent.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvo::test {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is captured before the change. An unset variable leaves old_ empty, so the
  // destructor unsets it again.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvo-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only directories behind; open them up first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec)) ::chmod(it->path().c_str(), 0700);
  }
  ::chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ec);
}

// root_ is declared before env_, so the directory exists before its path goes into the environment
// and is removed only after the variable is restored.
TempDataDir::TempDataDir() : env_("XDG_CONFIG_HOME", root_.path()) {}

// A missing or unreadable file gives an empty string, the same as an empty file.
std::string ReadFileOrEmpty(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFileOrDie(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symlink counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  return names;
}

namespace {

// Reads or writes the calling thread's capabilities (pid 0) with the version-3 header, whose sets
// span two 32-bit words.
bool capData(bool set, __user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  long rc = set ? ::syscall(SYS_capset, &header, data) : ::syscall(SYS_capget, &header, data);
  return rc == 0;
}

// Both capability numbers are below 32, so both bits sit in the first word.
constexpr unsigned int kDacBits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

}  // namespace

ScopedPermissionChecks::ScopedPermissionChecks() {
  __user_cap_data_struct data[2]{};
  if (!capData(false, data)) return;
  savedEffective_[0] = data[0].effective;
  savedEffective_[1] = data[1].effective;
  // With neither bit set there is nothing to drop; changed_ stays false and the destructor does
  // nothing.
  if ((data[0].effective & kDacBits) == 0) return;
  data[0].effective &= ~kDacBits;
  changed_ = capData(true, data);
}

ScopedPermissionChecks::~ScopedPermissionChecks() {
  if (!changed_) return;
  __user_cap_data_struct data[2]{};
  if (!capData(false, data)) return;
  // Only the effective words are restored; the permitted and inheritable sets come fresh from
  // capget.
  data[0].effective = savedEffective_[0];
  data[1].effective = savedEffective_[1];
  capData(true, data);
}

}  // namespace orvo::test
