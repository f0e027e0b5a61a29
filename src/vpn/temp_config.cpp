/*
 * Writes an engine configuration into a fresh private directory and removes it again later.
 * writeTempConfig makes a mkdtemp directory under the system temporary path, creates "config.json"
 * in it exclusively with mode 0600, fills it through writeAll and returns the file's path. On any
 * failure it removes the directory, so no partial file is left behind. cleanupTempConfig takes
 * that returned path and removes the whole directory when its name starts with "orvo-", otherwise
 * only the file.
 */
#include "vpn/temp_config.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/strings.h"

namespace fs = std::filesystem;

namespace orvo::vpn {

namespace {

// Loops because write may take fewer bytes than asked; EINTR retries the same remainder, any other
// error stops with its errno text.
Status writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failf("write config: {}", std::strerror(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

}  // namespace

Result<std::string> writeTempConfig(std::string_view data) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) return Failf("temp dir: {}", ec.message());
  std::string templ = (base / "orvo-XXXXXX").string();
  // mkdtemp creates the directory with mode 0700: only the user can enter it.
  if (::mkdtemp(templ.data()) == nullptr) return Failf("create temp dir: {}", std::strerror(errno));
  std::string path = (fs::path(templ) / "config.json").string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    auto err = Error::Format("create config: {}", std::strerror(errno));
    fs::remove_all(templ, ec);
    return Fail(err);
  }
  Status written = writeAll(fd, data);
  // A close error is reported only when the write itself succeeded, so the first failure's message
  // is the one returned.
  if (::close(fd) != 0 && written) written = Failf("close config: {}", std::strerror(errno));
  if (!written) {
    fs::remove_all(templ, ec);
    return std::unexpected(written.error());
  }
  return path;
}

void cleanupTempConfig(const std::string& path) {
  if (path.empty()) return;
  std::error_code ec;
  fs::path p(path);
  fs::path dir = p.parent_path();
  if (StartsWith(dir.filename().string(), "orvo-")) {
    fs::remove_all(dir, ec);
  } else {
    fs::remove(p, ec);
  }
}

}  // namespace orvo::vpn
