/*
 * Tests how engine binaries are looked up. Each search root's bin directory is checked in root
 * order, and within a root the ".exe" name is tried before the bare name. Only entries that are
 * files count, with links followed to see whether their target exists. The fixture makes a fresh
 * temporary directory for each test, builds roots and small scripts inside it, and installs the
 * roots with setBinarySearchRootsForTesting. The last test checks the default root list.
 */
#include "vpn/engine_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace orvo::vpn {
namespace {

namespace fs = std::filesystem;

class EnginePaths : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "orvo-engines-XXXXXX").string();
    // mkdtemp fills in the XXXXXX inside tmpl's own buffer, so tmpl names the created directory
    // afterwards. A null return means no directory exists, and the test stops here.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The override is cleared before dir_ is deleted, so no later test resolves against roots that
    // are gone.
    setBinarySearchRootsForTesting(std::nullopt);
    fs::remove_all(dir_);
  }
  std::string root(const std::string& name) {
    fs::create_directories(dir_ / name);
    return (dir_ / name).string();
  }
  void touch(const std::string& rel) {
    // Parent directories are made first because ofstream does not create them.
    fs::create_directories((dir_ / rel).parent_path());
    std::ofstream(dir_ / rel) << "#!/bin/sh\n";
  }
  fs::path dir_;
};

TEST_F(EnginePaths, FirstRootAndCandidateThatIsAFileWins) {
  std::string a = root("a"), b = root("b"), c = root("c");
  fs::create_directories(dir_ / "a/bin/xray");  // a directory never counts
  touch("b/bin/xray");
  touch("c/bin/xray.exe");
  touch("c/bin/sing-box");
  setBinarySearchRootsForTesting(std::vector<std::string>{a, b, c});

  // a/bin/xray is a directory, so root a is passed over. Root b is the first to hold a file for
  // either name, so it wins even though c also has xray.exe.
  EXPECT_EQ(resolveXrayPath(), (dir_ / "b/bin/xray").string());
  EXPECT_EQ(resolveSingBoxPath(), (dir_ / "c/bin/sing-box").string());

  touch("b/bin/xray.exe");  // within one root, the ".exe" name comes first
  EXPECT_EQ(resolveXrayPath(), (dir_ / "b/bin/xray.exe").string());
}

TEST_F(EnginePaths, NotFoundListsEveryPathTriedInOrder) {
  std::string a = root("a"), b = root("b");
  setBinarySearchRootsForTesting(std::vector<std::string>{a, b});
  // A miss shows as an empty string from the resolve form, while the locate form carries the error
  // text.
  EXPECT_EQ(resolveSingBoxPath(), "");
  auto r = locateSingBox();
  ASSERT_FALSE(r);
  // Candidates are listed root by root, with ".exe" first, joined by ", ". Two roots therefore
  // give four entries.
  EXPECT_EQ(r.error().message(), "sing-box binary not found in root bin directory. Tried: " + a +
                                     "/bin/sing-box.exe, " + a + "/bin/sing-box, " + b +
                                     "/bin/sing-box.exe, " + b + "/bin/sing-box");
}

TEST_F(EnginePaths, KeepsALinkUnresolvedSoAssetsAreLookedUpBesideIt) {
  std::string a = root("a");
  touch("engines/launcher");
  fs::create_directories(dir_ / "a/bin");
  fs::create_symlink(dir_ / "engines/launcher", dir_ / "a/bin/xray");
  fs::create_symlink(dir_ / "engines/missing", dir_ / "a/bin/sing-box");  // dangling: not there
  setBinarySearchRootsForTesting(std::vector<std::string>{a});
  // The link's own path is returned, not its target under engines/, so files kept in a/bin beside
  // it are the ones found.
  EXPECT_EQ(resolveXrayPath(), (dir_ / "a/bin/xray").string());
  EXPECT_EQ(resolveSingBoxPath(), "");
}

TEST(BinarySearchRoots, ProgramDirectoryFirstThenWorkingDirectoryWithoutRepeats) {
  auto roots = binarySearchRoots();
  ASSERT_FALSE(roots.empty());
  // /proc/self/exe names the running test binary, so the first root must be that binary's
  // directory.
  EXPECT_EQ(roots.front(), fs::read_symlink("/proc/self/exe").parent_path().string());
  EXPECT_NE(std::find(roots.begin(), roots.end(), "/"), roots.end());
  // A repeated root would make the set smaller than the list.
  std::set<std::string> unique(roots.begin(), roots.end());
  EXPECT_EQ(unique.size(), roots.size());
  // The working directory is searched too (here a parent of the test binary
  // or listed after the program's own chain).
  EXPECT_NE(std::find(roots.begin(), roots.end(), fs::current_path().string()), roots.end());
}

}  // namespace
}  // namespace orvo::vpn
