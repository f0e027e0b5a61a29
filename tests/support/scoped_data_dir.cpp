/*
 * Creates a mkdtemp directory under the system temp path and points XDG_CONFIG_HOME at it while
 * the object lives. The destructor restores the previous value, or unsets the variable if it had
 * none, and then deletes the directory.
 */
#include "support/scoped_data_dir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace orvo::testsupport {

ScopedDataDir::ScopedDataDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvo-data-XXXXXX").string();
  // mkdtemp rewrites the X's in place, so it gets a writable, NUL-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = buf.data();
  if (const char* prev = std::getenv("XDG_CONFIG_HOME")) {
    hadPrevious_ = true;
    previous_ = prev;
  }
  setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
}

ScopedDataDir::~ScopedDataDir() {
  if (hadPrevious_) {
    setenv("XDG_CONFIG_HOME", previous_.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

}  // namespace orvo::testsupport
