/*
 * Tests the routines that keep geosite.dat and geoip.dat present and valid in an engine directory.
 * The fixture runs a local HTTP server for the test's duration and points the build settings'
 * download base at it. Under mu_, its handler counts requests per file, records the User-Agent and
 * answers with the chosen status and the sample body. The tests check which files are fetched and
 * what is logged. They also check that failures keep existing files and leave no extra files, that
 * concurrent callers share one download per file, and how validity and size text are judged.
 */
#include "vpn/geodata.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/build_settings.h"
#include "support/geo_files.h"
#include "support/loopback_server.h"
#include "vpn/engine_paths.h"

namespace fs = std::filesystem;

namespace orvo::vpn {
namespace {

// A missing file gives an empty string, because nothing is extracted into s.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& p, const std::string& body) { std::ofstream(p, std::ios::binary) << body; }

// "source event" of every entry ("LEVEL source event message").
std::vector<std::string> events(const applog::AppLogger& log) {
  std::vector<std::string> out;
  for (const auto& e : log.Entries()) {
    std::istringstream words(e.Message);
    std::string level, source, event;
    // Only the first three words are read. For example, "INFO geo download_ok file=..." becomes
    // "geo download_ok".
    words >> level >> source >> event;
    out.push_back(source + " " + event);
  }
  return out;
}

// A local stand-in for the rule-file release: serves /dl/geosite.dat and
// /dl/geoip.dat with a chosen status and body, and counts requests.
class GeoDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes apart. remove_all clears anything left by an
    // earlier run that had the same id.
    dir_ = fs::temp_directory_path() / ("orvo-geotest-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    site_ = orvo::testing::SampleGeoSite(70000);
    ip_ = orvo::testing::SampleGeoIP(80000);
    // The capture group gives the file name without ".dat". It is the hits_ key and chooses which
    // body is served.
    server_.server().Get(R"(/dl/(geosite|geoip)\.dat)",
                         [this](const httplib::Request& req, httplib::Response& res) {
                           std::string name = req.matches[1];
                           std::function<void()> hook;
                           int status = 0;
                           std::string body;
                           {
                             std::lock_guard lock(mu_);
                             hits_[name]++;
                             userAgent_ = req.get_header_value("User-Agent");
                             hook = beforeServe_;
                             status = status_;
                             body = name == "geosite" ? site_ : ip_;
                           }
                           // The hook runs after the lock is released. A hook that blocks, as in
                           // the concurrency test, therefore does not hold mu_ while the other
                           // request updates its count.
                           if (hook) hook();
                           res.status = status;
                           res.set_content(body, "application/octet-stream");
                         });
    server_.Start();
    // The current settings are kept so TearDown can restore them for later tests.
    saved_ = GetBuildSettings();
    BuildSettings s = saved_;
    // The base ends in "/dl/", so appending a file name reaches the handler's route.
    s.geoURLBase = server_.URL("/dl/");
    s.geoLabel = "local";
    SetBuildSettingsForTesting(s);
  }
  void TearDown() override {
    // The server stops first, so no handler runs while the members it reads are restored or
    // removed.
    server_.Stop();
    SetBuildSettingsForTesting(saved_);
    setBinarySearchRootsForTesting(std::nullopt);
    fs::remove_all(dir_);
  }
  int hits(const std::string& name) {
    std::lock_guard lock(mu_);
    // operator[] inserts 0 for a name never requested, so untouched files read as zero hits.
    return hits_[name];
  }

  void setStatus(int status) {
    std::lock_guard lock(mu_);
    status_ = status;
  }

  fs::path dir_;
  BuildSettings saved_;
  std::mutex mu_;  // guards what the handler reads and writes below
  std::string site_, ip_;
  int status_ = 200;
  std::function<void()> beforeServe_;
  std::map<std::string, int> hits_;
  std::string userAgent_;
  testsupport::LoopbackServer server_;  // last: stopped before the rest goes
};

TEST_F(GeoDataTest, ValidFilesAreLeftAloneWithoutLogging) {
  orvo::testing::WriteValidGeoFiles(dir_.string());
  auto log = applog::AppLogger::New();
  // Files written by WriteValidGeoFiles already pass the check, so ensureGeoData must succeed
  // without a request or a log entry.
  ASSERT_TRUE(geoDataReady(dir_.string()));
  EXPECT_TRUE(ensureGeoData(dir_.string(), log));
  EXPECT_TRUE(log.Entries().empty());
  EXPECT_EQ(hits("geosite") + hits("geoip"), 0);
}

TEST_F(GeoDataTest, OnlyTheMissingFileIsDownloaded) {
  // 66000 bytes is above the 65536-byte limit checked below. geosite.dat therefore counts as
  // valid, and only geoip.dat is requested.
  writeFile(dir_ / "geosite.dat", orvo::testing::SampleGeoSite(66000));
  auto log = applog::AppLogger::New();
  ASSERT_TRUE(ensureGeoData(dir_.string(), log));
  EXPECT_EQ(hits("geosite"), 0);
  EXPECT_EQ(hits("geoip"), 1);
  EXPECT_EQ(readFile(dir_ / "geoip.dat"), orvo::testing::SampleGeoIP(80000));
  EXPECT_EQ(events(log),
            (std::vector<std::string>{"geo download_start", "geo download_geoip", "geo download_ok"}));
  auto entries = log.Entries();
  // The second entry starts the per-file download and names the label set in SetUp.
  EXPECT_NE(entries[1].Message.find("source=local"), std::string::npos) << entries[1].Message;
  char want[64];
  // The size is bytes divided by 1024 with one decimal. For example, 81920 bytes reads "80.0 KB".
  std::snprintf(want, sizeof want, "file=geoip.dat size=%.1f KB",
                static_cast<double>(orvo::testing::SampleGeoIP(80000).size()) / 1024);
  EXPECT_NE(entries[2].Message.find(want), std::string::npos) << entries[2].Message << " want " << want;
  // userAgent_ is written on the server's thread, so it is read under the same mutex.
  std::lock_guard lock(mu_);
  // rfind at position 0 checks for a prefix; the text after "orvo/" can vary.
  EXPECT_EQ(userAgent_.rfind("Zudu/4.9.0 orvo/", 0), 0u) << userAgent_;
}

TEST_F(GeoDataTest, ForcedUpdateWith404KeepsOldFiles) {
  orvo::testing::WriteValidGeoFiles(dir_.string());
  std::string oldSite = readFile(dir_ / "geosite.dat");
  std::string oldIP = readFile(dir_ / "geoip.dat");
  setStatus(404);
  auto log = applog::AppLogger::New();
  // Passing true downloads even though both files are already valid.
  Status st = fetchGeoData(dir_.string(), log, true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "download geodata: HTTP 404");
  EXPECT_EQ(readFile(dir_ / "geosite.dat"), oldSite);
  EXPECT_EQ(readFile(dir_ / "geoip.dat"), oldIP);
  // A failure on geosite.dat does not stop the attempt on geoip.dat. Each file logs its own start
  // and failure.
  EXPECT_EQ(events(log),
            (std::vector<std::string>{"geo download_start", "geo download_geosite", "geo download_failed",
                                      "geo download_geoip", "geo download_failed"}));
}

TEST_F(GeoDataTest, TooSmallBodyFailsAndLeavesNoTemporaryFile) {
  {
    // The handler copies ip_ under mu_, so the change is made under it too.
    std::lock_guard lock(mu_);
    ip_ = std::string(1000, 'x');
  }
  writeFile(dir_ / "geosite.dat", orvo::testing::SampleGeoSite(66000));
  Status st = ensureGeoData(dir_.string(), {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "download geodata: downloaded file is too small (1000 bytes), aborting");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
  // Only the earlier file remains. The rejected body left neither geoip.dat nor a temporary file
  // behind.
  EXPECT_EQ(names, std::vector<std::string>{"geosite.dat"});
}

TEST_F(GeoDataTest, DownloadCreatesTheDestinationDirectory) {
  fs::path dest = dir_ / "new" / "bin" / "geoip.dat";
  // None of dest's parent directories exist before this call.
  ASSERT_TRUE(downloadFile(server_.URL("/dl/geoip.dat"), dest.string()));
  std::string served = readFile(dest);
  EXPECT_EQ(served, orvo::testing::SampleGeoIP(80000));
  // An unrouted path gets no success status, and the file from the earlier download stays
  // unchanged.
  EXPECT_FALSE(downloadFile(server_.URL("/nothing"), dest.string()));
  EXPECT_EQ(readFile(dest), served);
}

TEST_F(GeoDataTest, ConcurrentFetchesDownloadEachFileOnce) {
  // The first download is held until both callers have started, so the
  // second one reaches the check while the files are still missing.
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  {
    // The handler copies beforeServe_ under mu_, so it is set under mu_.
    std::lock_guard hookLock(mu_);
    beforeServe_ = [&] {
      std::unique_lock lock(m);
      // The wait is bounded, so the test cannot hang if the other thread never starts.
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return started == 2; });
    };
  }
  std::atomic<int> ok{0};
  auto run = [&] {
    {
      std::lock_guard lock(m);
      ++started;
    }
    // Both threads count themselves before calling ensureGeoData, so the held download sees
    // started reach 2.
    cv.notify_all();
    if (ensureGeoData(dir_.string(), {})) ++ok;
  };
  std::thread a(run), b(run);
  a.join();
  b.join();
  EXPECT_EQ(ok, 2);
  // One request per file means the second caller did not download again alongside the first.
  EXPECT_EQ(hits("geosite"), 1);
  EXPECT_EQ(hits("geoip"), 1);
  EXPECT_TRUE(geoDataReady(dir_.string()));
}

TEST_F(GeoDataTest, ValidityAndSizeText) {
  // A file of exactly 65536 bytes fails and one of 65537 bytes passes, so a file must be larger
  // than 64 KiB. Directories and missing paths fail as well.
  writeFile(dir_ / "exact.dat", std::string(65536, 'x'));
  writeFile(dir_ / "over.dat", std::string(65537, 'x'));
  fs::create_directories(dir_ / "dir.dat");
  EXPECT_FALSE(geoFileLooksValid((dir_ / "exact.dat").string()));
  EXPECT_TRUE(geoFileLooksValid((dir_ / "over.dat").string()));
  EXPECT_FALSE(geoFileLooksValid((dir_ / "dir.dat").string()));
  EXPECT_FALSE(geoFileLooksValid((dir_ / "missing.dat").string()));

  struct Case {
    size_t size;
    std::string want;
  } cases[] = {{5452595, "5.2 MB"}, {1048576, "1.0 MB"}, {2048, "2.0 KB"}, {1024, "1.0 KB"}, {500, "500 B"}};
  for (const auto& c : cases) {
    fs::path p = dir_ / "sized";
    writeFile(p, "");
    // resize_file sets the length without writing any content.
    fs::resize_file(p, c.size);
    EXPECT_EQ(humanSize(p.string()), c.want) << c.size;
  }
  EXPECT_EQ(humanSize((dir_ / "missing").string()), "?");
}

TEST_F(GeoDataTest, PrepareAndUpdateUseTheEngineDirectory) {
  fs::path root = dir_ / "root";
  // The root has no bin/xray yet, so the engine lookup fails.
  setBinarySearchRootsForTesting(std::vector<std::string>{root.string()});
  auto log = applog::AppLogger::New();
  PrepareGeoData(log);  // no engine: nothing happens, nothing is logged
  EXPECT_TRUE(log.Entries().empty());
  // With no engine, Update reports the lookup error, while Prepare stays silent.
  Status st = UpdateGeoData(log);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("xray binary not found"), std::string::npos) << st.error().message();

  fs::create_directories(root / "bin");
  writeFile(root / "bin" / "xray", "#!/bin/sh\n");
  // Once xray exists, both files are fetched into its bin directory.
  PrepareGeoData(log);
  EXPECT_TRUE(geoDataReady((root / "bin").string()));
  EXPECT_EQ(hits("geosite") + hits("geoip"), 2);
  ASSERT_TRUE(UpdateGeoData(log));
  EXPECT_EQ(hits("geosite") + hits("geoip"), 4) << "a forced update downloads valid files again";

  setStatus(500);
  // With one file missing and the server answering 500, Prepare records a warning instead of
  // returning an error.
  fs::remove(root / "bin" / "geoip.dat");
  PrepareGeoData(log);
  auto entries = log.Entries();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().Level, "warn");
  // The message begins with the level, source and event, followed by the download error.
  EXPECT_EQ(entries.back().Message.rfind("WARN vpn geo_unavailable download geodata: HTTP 500", 0), 0u)
      << entries.back().Message;
}

}  // namespace
}  // namespace orvo::vpn
