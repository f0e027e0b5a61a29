/*
 * POSIX file helpers for storage that report failures as Error values such as "open <path>:
 * <reason>". Both atomic writers share writeTemp, which creates an exclusive 0600 temporary file
 * beside the target, writes it fully, fsyncs it and closes it. writeFileAtomic then renames the
 * temporary over the target; createFileAtomic hard-links it instead, so an existing file is never
 * replaced. Both flush the directory afterwards.
 */
#include "storage/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "storage/blob.h"
#include "storage/storage.h"

namespace orvo::storage {
namespace {

std::string reason(int err) {
  std::string text = std::strerror(err);
  // Lowercases the first letter to match the message style, so "Permission denied" becomes
  // "permission denied".
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// "<op> <path>: <reason>" in lower case; ENOENT wraps ErrNotExist().
Error sysError(std::string_view op, const std::string& path, int err) {
  std::string prefix = fmt::format("{} {}", op, path);
  // Wrapping the sentinel lets callers recognise a missing file no matter which operation failed.
  if (err == ENOENT) return Error::Wrap(prefix, ErrNotExist());
  return Error(fmt::format("{}: {}", prefix, reason(err)));
}

Status writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    // write may accept fewer bytes than asked, so the loop advances by n; EINTR retries the same
    // bytes.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(sysError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

std::string baseName(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Flushes a directory entry change; best effort, as some file systems
// refuse fsync on directories and the rename itself has already happened.
void syncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

Result<std::pair<int, std::string>> createTemp(const std::string& dir, const std::string& base) {
  // Gives up after 100 name collisions in a row; any other open error fails at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto raw = randomBytes(sizeof(uint32_t));
    if (!raw) return Fail(raw.error());
    uint32_t n = 0;
    std::memcpy(&n, raw->data(), sizeof n);
    // For "/data/notes.enc" this gives "/data/notes.enc.<n>.tmp", where n is a random 32-bit
    // number.
    std::string tmp = fmt::format("{}/{}.{}.tmp", dir, base, n);
    // O_EXCL makes open fail with EEXIST if the name is already taken, so an existing file is
    // never reused.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{fd, tmp};
    if (errno != EEXIST) return Fail(sysError("open", tmp, errno));
  }
  return Failf("open {}/{}.*.tmp: too many name collisions", dir, base);
}

}  // namespace

std::string dirName(const std::string& path) {
  auto slash = path.rfind('/');
  // "a" gives ".", "/a" gives "/", and "a/b/c" gives "a/b".
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(sysError("open", path, errno));
  std::string out;
  struct stat st {};
  // The size is only a hint for reserve; reading continues to end of file either way.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(sysError("read", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status mkdirAll(const std::string& dir, mode_t mode) {
  if (dir.empty()) return Ok();
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Failf("mkdir {}: not a directory", dir);
  }
  std::string parent = dirName(dir);
  // Recurses upward until a parent exists, stopping at "." or "/"; EEXIST from mkdir is accepted,
  // so a directory created between the stat and the mkdir counts as success.
  if (parent != dir && parent != "." && parent != "/") {
    if (auto st2 = mkdirAll(parent, mode); !st2) return st2;
  }
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return Fail(sysError("mkdir", dir, errno));
  return Ok();
}

// Writes data to a new temporary file next to path, flushed and closed; the
// caller moves it into place. On failure nothing is left behind.
Result<std::string> writeTemp(const std::string& path, std::string_view data) {
  auto tmp = createTemp(dirName(path), baseName(path));
  if (!tmp) return Fail(tmp.error());
  auto [fd, tmpPath] = *tmp;
  // Deletes the temporary file and passes the error on; callers close fd before calling it.
  auto discard = [&](const Error& e) {
    ::unlink(tmpPath.c_str());
    return Fail(e);
  };
  if (auto st = writeAll(fd, data, tmpPath); !st) {
    ::close(fd);
    return discard(st.error());
  }
  // Flushes the data before close and rename, so the target never names a file whose contents are
  // not yet on disk.
  if (::fsync(fd) != 0) {
    Error e = sysError("sync", tmpPath, errno);
    ::close(fd);
    return discard(e);
  }
  if (::close(fd) != 0) return discard(sysError("close", tmpPath, errno));
  return tmpPath;
}

Status writeFileAtomic(const std::string& path, std::string_view data) {
  auto tmp = writeTemp(path, data);
  if (!tmp) return Fail(tmp.error());
  // rename replaces path in one step, so readers see either the old contents or the new, never a
  // mix.
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    Error e(fmt::format("rename {} {}: {}", *tmp, path, reason(errno)));
    ::unlink(tmp->c_str());
    return Fail(e);
  }
  syncDir(dirName(path));
  return Ok();
}

Status createFileAtomic(const std::string& path, std::string_view data) {
  auto tmp = writeTemp(path, data);
  if (!tmp) return Fail(tmp.error());
  // link fails with EEXIST when path exists; errno is saved before unlink can change it.
  int rc = ::link(tmp->c_str(), path.c_str());
  int err = errno;
  ::unlink(tmp->c_str());
  if (rc != 0) return Fail(sysError("create", path, err));
  syncDir(dirName(path));
  return Ok();
}

Status removeFile(const std::string& path) {
  // ENOENT counts as success, so removing a file twice is not an error.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(sysError("remove", path, errno));
  return Ok();
}

}  // namespace orvo::storage
