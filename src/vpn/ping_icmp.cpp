#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/strings.h"
#include "vpn/ping.h"

extern char** environ;

namespace orvo::vpn {

namespace {

// One echo, five seconds for the reply; the command's own start-up and a
// slow name lookup get a little more before it is given up.
constexpr auto kCommandLimit = std::chrono::seconds(10);

struct commandOutput {
  bool ran = false;
  int exitCode = -1;
  std::string output;  // standard output and standard error together
};

// Runs argv (looked up in PATH) with the C locale, so the number is always
// written with a decimal point, and collects what it prints.
commandOutput runCombined(const std::vector<std::string>& args) {
  commandOutput out;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return out;

  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    if (kv.starts_with("LC_ALL=") || kv.starts_with("LANG=") || kv.starts_with("LANGUAGE=")) continue;
    env.emplace_back(kv);
  }
  env.emplace_back("LC_ALL=C");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argCopy = args;
  std::vector<char*> argv;
  for (auto& a : argCopy) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return out;
  }

  auto deadline = std::chrono::steady_clock::now() + kCommandLimit;
  char buf[4096];
  bool killed = false;
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    if (p.revents == 0) continue;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out.output.size() < 64 * 1024) out.output.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  out.ran = !killed;
  out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

}  // namespace

PingResult icmpPing(const std::string& address) {
  std::string host = TrimSpace(address);
  if (host.empty()) return {};
  // "--" ends the options: an address beginning with "-" is an address.
  auto res = runCombined({"ping", "-c", "1", "-W", "5", "--", host});
  if ((!res.ran || res.exitCode != 0) && TrimSpaceView(res.output).empty()) return {};
  auto ms = parsePingOutput(res.output);
  if (!ms) return {};
  return {*ms, true};
}

}  // namespace orvo::vpn
