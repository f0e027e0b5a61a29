/*
 * Checks writeTempConfig and cleanupTempConfig. Each write gets its own directory under the system
 * temp directory whose name starts with "orvo-", with mode 0700, holding config.json at 0600.
 * Cleanup removes that directory, does nothing when repeated or given "", and, for a directory it
 * did not make, deletes only config.json.
 */
#include "vpn/temp_config.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace orvo::vpn {
namespace {

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // The mask keeps the setuid, setgid and sticky bits along with the permissions and drops the
  // file-type bits, so an exact 0600 or 0700 rules out stray special bits.
  return st.st_mode & 07777;
}

TEST(TempConfig, EachStartGetsAPrivateDirectoryThatCleanupRemoves) {
  auto a = writeTempConfig("{\"a\": 1}");
  auto b = writeTempConfig("{}");
  ASSERT_TRUE(a && b);
  fs::path pa(*a), pb(*b);
  EXPECT_NE(pa.parent_path(), pb.parent_path());
  EXPECT_EQ(pa.filename(), "config.json");
  EXPECT_EQ(pa.parent_path().parent_path(), fs::temp_directory_path());
  EXPECT_EQ(pa.parent_path().filename().string().rfind("orvo-", 0), 0u);
  EXPECT_EQ(modeOf(pa), 0600u);
  EXPECT_EQ(modeOf(pa.parent_path()), 0700u);
  std::ifstream in(pa);
  std::stringstream body;
  body << in.rdbuf();
  EXPECT_EQ(body.str(), "{\"a\": 1}");

  cleanupTempConfig(*a);
  cleanupTempConfig(*b);
  EXPECT_FALSE(fs::exists(pa.parent_path()));
  EXPECT_FALSE(fs::exists(pb.parent_path()));
  cleanupTempConfig(*a);  // already gone: no error, no crash
  cleanupTempConfig("");
}

TEST(TempConfig, CleanupOfAForeignDirectoryRemovesOnlyTheFile) {
  // The directory name lacks the "orvo-" prefix, and the process id keeps concurrent runs apart.
  fs::path dir = fs::temp_directory_path() / ("keep-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "config.json") << "{}";
  std::ofstream(dir / "other.txt") << "x";
  cleanupTempConfig((dir / "config.json").string());
  EXPECT_FALSE(fs::exists(dir / "config.json"));
  EXPECT_TRUE(fs::exists(dir / "other.txt"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvo::vpn
