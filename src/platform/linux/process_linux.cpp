// Engines are started with posix_spawn: every descriptor of ours stays
// behind (pipes are close-on-exec and the child closes everything above
// stderr), the child leads its own process group so one SIGKILL reaches
// anything it started, and the waiter peeks at the exit before reaping so a
// concurrent Kill never signals a recycled process id.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/process.h"

extern char** environ;

namespace orvo::platform {
namespace {

// System texts start with a capital ("No such file or directory"); errors
// here are lower case. Acronyms ("I/O error") are left alone.
std::string lowerFirst(std::string text) {
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

std::string errnoText(int err) {
  char buf[256];
  return lowerFirst(strerror_r(err, buf, sizeof buf));
}

class FdStream final : public ReadStream {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  ~FdStream() override { Close(); }

  Result<size_t> Read(char* buf, size_t n) override {
    if (fd_ < 0) return Fail("read: stream closed");
    for (;;) {
      ssize_t got = ::read(fd_, buf, n);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno == EINTR) continue;
      return Fail("read: " + errnoText(errno));
    }
  }

  void Close() override {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_;
};

class LinuxProcess final : public Process {
 public:
  LinuxProcess(pid_t pid, int outFd, int errFd)
      : pid_(pid), out_(std::make_unique<FdStream>(outFd)), err_(std::make_unique<FdStream>(errFd)) {}

  ~LinuxProcess() override {
    std::lock_guard lock(mu_);
    if (!reaped_) {
      ::kill(-pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  int Pid() const override { return pid_; }
  std::unique_ptr<ReadStream> TakeStdout() override { return std::move(out_); }
  std::unique_ptr<ReadStream> TakeStderr() override { return std::move(err_); }

  void Kill() override {
    std::lock_guard lock(mu_);
    if (!reaped_) ::kill(-pid_, SIGKILL);
  }

  int Wait() override {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(mu_);
    if (reaped_) return code_;
    // The child has ended but is not collected yet, so its group id is
    // still ours: take down anything it left running (it would hold the
    // output pipes open), then collect it.
    ::kill(-pid_, SIGKILL);
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (got < 0) {
      code_ = -1;
      exitError_ = "wait: " + errnoText(errno);
    } else if (WIFEXITED(status)) {
      code_ = WEXITSTATUS(status);
      if (code_ != 0) exitError_ = "exit status " + std::to_string(code_);
    } else if (WIFSIGNALED(status)) {
      code_ = -1;
      const char* name = sigdescr_np(WTERMSIG(status));
      exitError_ = "signal: " + (name ? lowerFirst(name) : std::to_string(WTERMSIG(status)));
    } else {
      code_ = -1;
      exitError_ = "ended without exit status";
    }
    return code_;
  }

  int ExitCode() const override {
    std::lock_guard lock(mu_);
    return reaped_ ? code_ : -1;
  }

  std::string ExitError() const override {
    std::lock_guard lock(mu_);
    return exitError_;
  }

 private:
  const pid_t pid_;
  std::unique_ptr<ReadStream> out_;
  std::unique_ptr<ReadStream> err_;
  mutable std::mutex mu_;
  bool reaped_ = false;
  int code_ = -1;
  std::string exitError_;
};

struct Pipe {
  int r = -1, w = -1;
  ~Pipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
};

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

Result<std::unique_ptr<Process>> StartProcess(const ProcessSpec& launch) {
  Pipe out, err;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) < 0) return Fail("stdout pipe: " + errnoText(errno));
  out.r = fds[0];
  out.w = fds[1];
  if (::pipe2(fds, O_CLOEXEC) < 0) return Fail("stderr pipe: " + errnoText(errno));
  err.r = fds[0];
  err.w = fds[1];

  SpawnSetup s;
  int rc = posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&s.actions, out.w, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&s.actions, err.w, 2);
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  if (rc == 0 && !launch.workDir.empty())
    rc = posix_spawn_file_actions_addchdir_np(&s.actions, launch.workDir.c_str());
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  if (rc == 0)
    rc = posix_spawnattr_setflags(&s.attr,
                                  POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&s.attr, 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&s.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&s.attr, &all);
  if (rc != 0) return Fail("prepare " + launch.path + ": " + errnoText(rc));

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(launch.path.c_str()));
  for (const auto& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : launch.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = 0;
  rc = ::posix_spawn(&pid, launch.path.c_str(), &s.actions, &s.attr, argv.data(), envp.data());
  if (rc != 0) return Fail("fork/exec " + launch.path + ": " + errnoText(rc));

  // The child holds its own copies of the write ends now.
  ::close(out.w);
  out.w = -1;
  ::close(err.w);
  err.w = -1;
  auto proc = std::make_unique<LinuxProcess>(pid, out.r, err.r);
  out.r = -1;
  err.r = -1;
  return std::unique_ptr<Process>(std::move(proc));
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

}  // namespace orvo::platform
