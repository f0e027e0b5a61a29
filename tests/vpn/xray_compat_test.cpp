// The launcher that runs Debian's v2ray behind the xray command line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvo::vpn {
namespace {

namespace fs = std::filesystem;

const std::string kLauncher = std::string(ORVO_SOURCE_DIR) + "/engines/xray-v2ray-compat";

// An inbound whose sniffing asks for "quic", which v2ray 4.34 refuses.
constexpr const char* kConfig = R"({
  "log": {"loglevel": "warning"},
  "inbounds": [{"listen": "127.0.0.1", "port": 10808, "protocol": "socks", "settings": {"udp": true},
                "sniffing": {"enabled": true, "destOverride": ["http", "tls", "quic"]}}],
  "outbounds": [{"protocol": "freedom", "tag": "direct"}]
})";

class XrayCompat : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/v2ray")) GTEST_SKIP() << "v2ray is not installed (scripts/deps/engines.apt)";
    std::string tmpl = (fs::temp_directory_path() / "orvo-compat-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    config_ = (dir_ / "config.json").string();
    std::ofstream(config_) << kConfig;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  // Exit code of a command line, its output discarded.
  static int run(const std::string& cmd) {
    int st = std::system((cmd + " >/dev/null 2>&1").c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  fs::path dir_;
  std::string config_;
};

TEST_F(XrayCompat, TestModeAcceptsWhatV2rayAloneRefuses) {
  EXPECT_EQ(run("/usr/bin/v2ray -test -config " + config_), 23);
  EXPECT_EQ(run(kLauncher + " run -test -config " + config_), 0);
  EXPECT_EQ(run(kLauncher + " run -test -c " + config_), 0);
  std::stringstream kept;
  kept << std::ifstream(config_).rdbuf();
  EXPECT_EQ(kept.str(), kConfig) << "the caller's file is left as it was";
}

TEST_F(XrayCompat, SyntaxErrorsReachV2rayUnchanged) {
  std::ofstream(config_, std::ios::trunc) << "{bad";
  EXPECT_EQ(run(kLauncher + " run -test -config " + config_), 2);
  EXPECT_NE(run(kLauncher + " run"), 0);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The engine runs in a private network namespace (loopback only).
TEST_F(XrayCompat, RunExecsTheEngineInPlaceOfTheLauncher) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    close(out[1]);
    setenv("XRAY_LOCATION_ASSET", dir_.c_str(), 1);
    unsetenv("V2RAY_LOCATION_ASSET");
    setenv("TMPDIR", dir_.c_str(), 1);
    execlp("unshare", "unshare", "-n", "sh", "-c", "ip link set lo up && exec \"$0\" run -config \"$1\"",
           kLauncher.c_str(), config_.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  // v2ray announces itself first; once that line is out, the launcher has
  // exec'd and the process is the engine.
  std::string seen;
  char buf[512];
  while (seen.find("V2Ray 4.") == std::string::npos) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  EXPECT_NE(seen.find("V2Ray 4."), std::string::npos) << seen;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe"), "/usr/bin/v2ray");
  std::string environ = readFile("/proc/" + std::to_string(pid) + "/environ");
  EXPECT_NE(environ.find("V2RAY_LOCATION_ASSET=" + dir_.string()), std::string::npos);
  // The edited copy is unlinked once open: nothing is left to clean up.
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir_)) files.push_back(e.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{"config.json"});

  kill(pid, SIGKILL);
  int st = 0;
  waitpid(pid, &st, 0);
  close(out[0]);
  EXPECT_TRUE(WIFSIGNALED(st)) << "the engine kept running until killed; output: " << seen;
}

}  // namespace
}  // namespace orvo::vpn
