// Unix-domain socket plus an flock'ed lock file. The lock (released by the
// kernel when its holder dies) says who is primary, so a socket left behind
// by a crashed instance is simply replaced. Both sides check the peer's user
// through SO_PEERCRED.
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/json.h"

namespace orvo::platform {

namespace {

// Caps one hand-over line. readLine keeps reading while its buffer holds at most this many bytes,
// so a peer that never sends a newline is dropped after a little over 1 MiB (at most one 4096-byte
// chunk more).
constexpr size_t kMaxMessage = 1 << 20;
// Used both as the send and receive timeout on each connection and as the window in which handOver
// keeps retrying connect.
constexpr auto kIOTimeout = std::chrono::seconds(5);

// Reads errno when called, so it must run right after the failing call; paths that close a
// descriptor first save errno beforehand for this reason.
std::string errnoText() { return std::strerror(errno); }

// Keeps the first 8 bytes of the SHA-256 of the scope as 16 hex characters, so a data directory
// path of any length becomes a short, fixed-length part of the socket and lock file names.
std::string scopeHash(const std::string& scope) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(scope.data(), scope.size(), md, &n, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < 8 && i < n; ++i) out += fmt::format("{:02x}", md[i]);
  return out;
}

// A directory only this user can use.
Result<std::string> runtimeDir(const std::string& given) {
  // A directory passed in or taken from XDG_RUNTIME_DIR only has to be a real directory (lstat, so
  // a symlink fails S_ISDIR) owned by this user. The shared /tmp fallback must also have no group
  // or other bits: for example, mode 0755 gives 0755 & 077 = 055 and is refused.
  std::string dir = given;
  if (dir.empty()) {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && *xdg) {
      dir = xdg;
    } else {
      dir = fmt::format("/tmp/orvo-{}", geteuid());
      // EEXIST is accepted because an earlier run may have made the folder; the lstat check below
      // then rejects it if someone else made it.
      if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return Failf("single instance: create {}: {}", dir, errnoText());
      }
      struct stat st {};
      if (lstat(dir.c_str(), &st) != 0) return Failf("single instance: {}: {}", dir, errnoText());
      if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        return Failf("single instance: {} is not a private folder of this user", dir);
      }
      return dir;
    }
  }
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return Failf("single instance: {}: {}", dir, errnoText());
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    return Failf("single instance: {} is not a folder of this user", dir);
  }
  return dir;
}

// A failure to read the peer's credentials counts as a different user.
bool peerIsSameUser(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid();
}

// Once these are set, a stalled peer makes send and recv fail after 5 s instead of blocking the
// listener thread or the second launch.
void setTimeouts(int fd) {
  timeval tv{};
  tv.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(kIOTimeout).count();
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

// MSG_NOSIGNAL turns a peer that has closed into an error return instead of SIGPIPE. The loop
// resends what remains after a partial send.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads up to the first newline (excluded); nullopt on error or overflow.
std::optional<std::string> readLine(int fd) {
  // Any bytes after the newline are dropped. This is fine because each connection carries one line
  // in each direction.
  std::string buf;
  char chunk[4096];
  while (buf.size() <= kMaxMessage) {
    ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buf.append(chunk, static_cast<size_t>(n));
    if (size_t nl = buf.find('\n'); nl != std::string::npos) return buf.substr(0, nl);
  }
  return std::nullopt;
}

// sun_path must hold the path plus its terminating NUL, so the longest accepted path is one byte
// shorter than sun_path. The memcpy copies size + 1 bytes to include that NUL.
Result<sockaddr_un> socketAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return Failf("single instance: socket path too long: {}", path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// Protocol: one JSON line {"args": [...], "cwd": ...} is sent, and exactly the line "ok" must come
// back. Each attempt uses a fresh socket, since a socket whose connect failed is not reused.
Status handOver(const std::string& path, const SecondLaunch& launch) {
  auto addr = socketAddress(path);
  if (!addr) return std::unexpected(addr.error());
  // The primary may hold the lock but not listen yet: retry briefly.
  auto deadline = std::chrono::steady_clock::now() + kIOTimeout;
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Failf("single instance: socket: {}", errnoText());
    if (connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) {
      setTimeouts(fd);
      // The user is checked before anything is sent, so the arguments never reach another user's
      // listener.
      if (!peerIsSameUser(fd)) {
        close(fd);
        return Fail("single instance: the running instance belongs to another user");
      }
      ordered_json msg{{"args", launch.args}, {"cwd", launch.cwd}};
      bool ok = writeAll(fd, EncodeJSON(msg) + "\n");
      auto reply = ok ? readLine(fd) : std::nullopt;
      close(fd);
      if (!reply || *reply != "ok") return Fail("single instance: the running instance did not answer");
      return Ok();
    }
    int err = errno;
    close(fd);
    if (std::chrono::steady_clock::now() >= deadline) {
      return Failf("single instance: connect to the running instance: {}", std::strerror(err));
    }
    // With the 5 s window, this makes roughly 100 connect attempts before giving up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Owns the lock descriptor, the listening socket and the listener thread. A wake pipe lets the
// destructor interrupt poll. If pipe2 fails, the loop polls every 200 ms and checks stop_ instead.
class unixInstanceLock final : public InstanceLock {
 public:
  unixInstanceLock(int lockFd, int listenFd, std::string path)
      : lockFd_(lockFd), listenFd_(listenFd), path_(std::move(path)) {
    if (pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  }

  // The order matters: stop and join the thread before closing the descriptors it polls, then
  // remove the socket, and release the lock last.
  ~unixInstanceLock() override {
    stop_ = true;
    if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    unlink(path_.c_str());
    close(listenFd_);
    for (int fd : wake_) {
      if (fd >= 0) close(fd);
    }
    close(lockFd_);  // releases the flock last: nobody sees a lock without a socket
  }

  // A second call is ignored while the thread runs; the handler is moved into the thread.
  void Listen(Handler h) override {
    if (thread_.joinable()) return;
    thread_ = std::thread([this, h = std::move(h)] { loop(h); });
  }

  std::string SocketPath() const override { return path_; }

 private:
  void loop(const Handler& h) {
    while (!stop_) {
      pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      int n = poll(fds, wake_[0] >= 0 ? 2 : 1, wake_[0] >= 0 ? -1 : 200);
      if (n < 0 && errno == EINTR) continue;
      if (stop_) return;
      // n == 0 happens only in the 200 ms fallback mode. accept4 errors are skipped, and
      // connections are served one at a time on this thread.
      if (n <= 0 || !(fds[0].revents & POLLIN)) continue;
      int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      serve(fd, h);
      close(fd);
    }
  }

  // "ok" is sent before the handler runs, so the second launch can exit without waiting for it.
  // Non-string args are dropped. Messages that are not a JSON object get no reply, so the sender
  // reports that the instance did not answer.
  static void serve(int fd, const Handler& h) {
    if (!peerIsSameUser(fd)) return;
    setTimeouts(fd);
    auto line = readLine(fd);
    if (!line) return;
    auto doc = DecodeJSON(*line);
    if (!doc || !doc->is_object()) return;
    SecondLaunch launch;
    launch.cwd = StringOr(*doc, "cwd");
    if (auto a = doc->find("args"); a != doc->end() && a->is_array()) {
      for (const auto& v : *a) {
        if (v.is_string()) launch.args.push_back(v.get<std::string>());
      }
    }
    writeAll(fd, "ok\n");
    h(std::move(launch));
  }

  int lockFd_;
  int listenFd_;
  int wake_[2] = {-1, -1};
  std::string path_;
  // Atomic because the destructor sets it on another thread while the listener reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

// A non-blocking flock decides the role. EWOULDBLOCK means another instance holds the lock, so the
// launch is handed over; any other error fails. O_NOFOLLOW refuses a symlink planted at the lock
// path.
Result<InstanceLock::Acquired> InstanceLock::Acquire(const Options& opts, const SecondLaunch& launch) {
  auto dir = runtimeDir(opts.runtimeDir);
  if (!dir) return std::unexpected(dir.error());
  std::string base = fmt::format("{}/{}-{}", *dir, opts.id, scopeHash(opts.scope));
  std::string sockPath = base + ".sock";
  std::string lockPath = base + ".lock";

  int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0) return Failf("single instance: open {}: {}", lockPath, errnoText());
  if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(lockFd);
    if (err != EWOULDBLOCK) return Failf("single instance: lock {}: {}", lockPath, std::strerror(err));
    if (auto s = handOver(sockPath, launch); !s) return std::unexpected(s.error());
    return Acquired{nullptr, true};
  }

  // We hold the lock: any socket file left is from an instance that died.
  unlink(sockPath.c_str());
  auto addr = socketAddress(sockPath);
  if (!addr) {
    close(lockFd);
    return std::unexpected(addr.error());
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    close(lockFd);
    return Failf("single instance: socket: {}", errnoText());
  }
  // With umask 0177, bind creates the socket file as 0777 & ~0177 = 0600, so only the owner can
  // connect. The old mask is restored right after.
  mode_t old = umask(0177);
  int rc = bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr));
  umask(old);
  if (rc != 0 || listen(fd, 8) != 0) {
    int err = errno;
    close(fd);
    close(lockFd);
    return Failf("single instance: listen on {}: {}", sockPath, std::strerror(err));
  }
  // Both descriptors now belong to the lock object, which closes them in its destructor.
  return Acquired{std::make_unique<unixInstanceLock>(lockFd, fd, sockPath), false};
}

}  // namespace orvo::platform
