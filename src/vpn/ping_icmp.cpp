#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/strings.h"
#include "platform/process.h"
#include "vpn/ping.h"

namespace orvo::vpn {

namespace {

// One echo, five seconds for the reply; the command's own start-up and a
// slow name lookup get a little more before it is given up.
constexpr auto kCommandLimit = std::chrono::seconds(10);
constexpr size_t kOutputCap = 64 * 1024;

// The system's ping, looked up in PATH as a shell would.
std::string lookPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  for (const auto& dir : Split(path ? path : "/usr/bin:/bin", ":")) {
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string readAll(platform::ReadStream* stream) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = stream->Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    if (out.size() < kOutputCap) out.append(buf, *n);
  }
  return out;
}

struct commandOutput {
  bool ran = false;
  int exitCode = -1;
  std::string output;  // standard output, then standard error
};

commandOutput runCommand(const std::string& path, const std::vector<std::string>& args) {
  commandOutput res;
  platform::ProcessSpec launch;
  launch.path = path;
  launch.args = args;
  // The C locale: the time is then always written with a decimal point.
  for (auto& kv : platform::CurrentEnvironment()) {
    if (kv.starts_with("LC_ALL=") || kv.starts_with("LANG=") || kv.starts_with("LANGUAGE=")) continue;
    launch.env.push_back(std::move(kv));
  }
  launch.env.push_back("LC_ALL=C");
  auto started = platform::StartProcess(launch);
  if (!started) return res;
  platform::Process& proc = **started;
  auto out = proc.TakeStdout();
  auto err = proc.TakeStderr();

  // A watchdog ends a command that outlives its limit.
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  bool timedOut = false;
  std::jthread watchdog([&] {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, kCommandLimit, [&] { return finished; })) {
      timedOut = true;
      proc.Kill();
    }
  });
  std::string errText;
  std::jthread errReader([&] { errText = readAll(err.get()); });
  res.output = readAll(out.get());
  errReader.join();
  res.output += errText;
  res.exitCode = proc.Wait();
  {
    std::lock_guard lock(mu);
    finished = true;
  }
  cv.notify_all();
  watchdog.join();
  res.ran = !timedOut;
  return res;
}

}  // namespace

PingResult icmpPing(const std::string& address) {
  std::string host = TrimSpace(address);
  if (host.empty()) return {};
  std::string ping = lookPath("ping");
  if (ping.empty()) return {};
  // "--" ends the options: an address beginning with "-" is an address.
  auto res = runCommand(ping, {"-c", "1", "-W", "5", "--", host});
  if ((!res.ran || res.exitCode != 0) && TrimSpaceView(res.output).empty()) return {};
  auto ms = parsePingOutput(res.output);
  if (!ms) return {};
  return {*ms, true};
}

}  // namespace orvo::vpn
