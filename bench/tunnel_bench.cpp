// Proxy-mode connect: VPNService::Start until it returns, against spawning
// the same engine with the same configuration alone and waiting for its
// SOCKS port. Both run in one private network namespace (loopback only) and
// with the desktop proxy in a throw-away GSettings keyfile. The engine is
// Debian's v2ray behind engines/xray-v2ray-compat.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <filesystem>
#include <thread>

#include "../tests/support/private_network.h"
#include "platform/process.h"
#include "platform/system_proxy.h"
#include "vpn/config_normalize.h"
#include "vpn/engine_paths.h"
#include "vpn/temp_config.h"
#include "vpn/vpn.h"
#include "vpn/wait_port.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* kProfile = R"({"outbounds": [{"protocol": "vless", "tag": "proxy",
  "settings": {"vnext": [{"address": "127.0.0.1", "port": 20001,
    "users": [{"id": "6e8f3c2a-1b4d-4e5f-9a7b-2c3d4e5f6a7b", "encryption": "none"}]}]},
  "streamSettings": {"network": "tcp", "security": "none"}}]})";

// The namespace, engine directory and keyfile, set up once per run.
struct Setup {
  // Empty when setup succeeded; otherwise it holds the reason both benchmarks skip.
  std::string error;
  fs::path dir;

  Setup() {
    // Without the system v2ray binary there is nothing to start, so setup returns before it enters
    // the namespace.
    if (!fs::exists("/usr/bin/v2ray")) {
      error = "v2ray is not installed";
      return;
    }
    int previous = -1;
    error = orvo::test::EnterPrivateNetwork(&previous);
    // Any message from entering the namespace ends setup with dir still empty, so the destructor
    // removes nothing.
    if (!error.empty()) return;
    std::string tmpl = (fs::temp_directory_path() / "orvo-bench-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    fs::create_directories(dir / "root/bin");
    // The compat engine is linked in as root/bin/xray, and root becomes the binary search root, so
    // the service starts this engine.
    fs::create_symlink(fs::path(ORVO_SOURCE_DIR) / "engines/xray-v2ray-compat", dir / "root/bin/xray");
    orvo::vpn::setBinarySearchRootsForTesting(std::vector<std::string>{(dir / "root").string()});
    // Desktop proxy settings are written to a keyfile inside dir, which the destructor deletes
    // along with everything else.
    orvo::platform::SetSystemProxyBackendForTesting((dir / "glib-2.0/settings/keyfile").string());
  }
  ~Setup() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

Setup& setup() {
  // A function-local static, so the namespace and the directory are set up at most once per
  // process, on first use by either benchmark.
  static Setup s;
  return s;
}

// Waits until a process id no longer exists (its port is free again).
void awaitGone(int pid) {
  while (pid > 0 && ::kill(pid, 0) == 0) std::this_thread::sleep_for(1ms);
}

void BM_TunnelStartProxyMode(benchmark::State& state) {
  if (!setup().error.empty()) {
    state.SkipWithError(setup().error.c_str());
    return;
  }
  orvo::vpn::VPNService svc(orvo::vpn::kDefaultSocksPort, orvo::vpn::kDefaultHTTPPort,
                            orvo::applog::AppLogger::New());
  orvo::vpn::ServerProfile profile;
  profile.Name = "bench";
  profile.Raw = kProfile;
  for (auto _ : state) {
    // Only Start is timed. The check, Stop and the wait for exit all run while timing is paused.
    auto st = svc.Start(&profile, "proxy", orvo::vpn::RoutingOptions{});
    state.PauseTiming();
    if (!st) {
      state.SkipWithError(st.error().message().c_str());
      break;
    }
    // The PID is read before Stop so that awaitGone can wait for that process to exit and free its
    // ports before the next timed Start.
    int pid = svc.Status().PID;
    (void)svc.Stop();
    awaitGone(pid);
    state.ResumeTiming();
  }
}
// Ten fixed iterations measured in real time, because each start spawns a process and waits on it
// rather than using CPU in this thread.
BENCHMARK(BM_TunnelStartProxyMode)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_EngineAloneUntilSocksPort(benchmark::State& state) {
  if (!setup().error.empty()) {
    state.SkipWithError(setup().error.c_str());
    return;
  }
  // The configuration is normalized with default routing and written once to a temp file that
  // every iteration reuses.
  auto cfg = orvo::vpn::normalizeXrayConfig(kProfile, orvo::vpn::kDefaultSocksPort,
                                            orvo::vpn::kDefaultHTTPPort, orvo::vpn::RoutingOptions{});
  auto path = orvo::vpn::locateXray();
  if (!cfg || !path) {
    state.SkipWithError("cannot prepare the engine");
    return;
  }
  auto cfgPath = orvo::vpn::writeTempConfig(*cfg);
  std::string dir = fs::path(*path).parent_path().string();
  auto env = orvo::platform::CurrentEnvironment();
  // Sets the asset location under both variable names, each pointing at the engine's directory.
  env.push_back("XRAY_LOCATION_ASSET=" + dir);
  env.push_back("V2RAY_LOCATION_ASSET=" + dir);
  for (auto _ : state) {
    auto proc = orvo::platform::StartProcess(
        {.path = *path, .args = {"run", "-config", *cfgPath}, .workDir = dir, .env = env});
    if (!proc) {
      state.SkipWithError(proc.error().message().c_str());
      break;
    }
    // Timing covers the interval until the SOCKS port accepts or 5 s pass. The process is killed
    // and reaped untimed before a port that never opened ends the run.
    auto ready = orvo::vpn::waitTCPPort("127.0.0.1", orvo::vpn::kDefaultSocksPort, 5s);
    state.PauseTiming();
    (*proc)->Kill();
    (*proc)->Wait();
    if (!ready) {
      state.SkipWithError("socks port did not open");
      break;
    }
    state.ResumeTiming();
  }
  // The temp configuration is removed only after all iterations, because every start reads the
  // same file.
  orvo::vpn::cleanupTempConfig(*cfgPath);
}
BENCHMARK(BM_EngineAloneUntilSocksPort)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
