/*
 * Tests the storage layer that keeps JSON records in encrypted files under the user's data
 * directory. On first use ReadJSON and WriteJSON load or create the master key, kept in key.dat
 * beside the records, then open or seal one container per file. Writes go through a temporary .tmp
 * file that is renamed into place, and a failure at any step must leave the old file and no
 * temporary behind. An unrecognised or bad key.dat is never replaced, while a missing one yields a
 * new key that older containers then fail to authenticate against. Each test resets the cached key
 * and works in its own temporary data directory.
 */
#include "storage/storage.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/key_protection_linux.h"
#include "storage/blob.h"
#include "storage/master_key.h"
#include "support/temp_data_dir.h"

namespace orvo::storage {
namespace {

using test::FileExists;
using test::ListDir;
using test::ReadFileOrEmpty;
using test::ScopedEnv;
using test::WriteFileOrDie;

class StorageTest : public ::testing::Test {
 protected:
  // The key is cached after first use, so it is reset on both sides of every test.
  void SetUp() override { ResetMasterKeyForTesting(); }
  void TearDown() override { ResetMasterKeyForTesting(); }

  // z_first is set before a_second, so a sorted object would reorder them. a_second is (n%5)*40
  // characters long, 0 to 160, and text holds non-ASCII characters.
  static ordered_json record(int n) {
    ordered_json r = ordered_json::object();
    r["z_first"] = n;
    r["a_second"] = std::string(static_cast<size_t>(n % 5) * 40, 'x');
    r["text"] = "привет";
    return r;
  }

  // Collects any leftover temporary files in the data directory.
  std::vector<std::string> tmpFiles() const {
    std::vector<std::string> out;
    for (auto& n : ListDir(dir_.dataDir())) {
      if (n.ends_with(".tmp")) out.push_back(n);
    }
    return out;
  }

  test::TempDataDir dir_;
};

// The directory of the test binary, which is the last fallback for the data directory.
std::string exeDir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }

TEST_F(StorageTest, DataDirFollowsXdgConfigHomeThenHomeThenExecutable) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg, home;
    std::string want;
  } cases[] = {
      {"xdg", "/x/cfg", "/h", "/x/cfg/orvo"},
      {"empty xdg uses home", "", "/h", "/h/.config/orvo"},
      {"no xdg uses home", std::nullopt, "/h", "/h/.config/orvo"},
      {"relative xdg is ignored", "rel/cfg", "/h", exeDir()},
      {"neither", std::nullopt, std::nullopt, exeDir()},
  };
  // An absolute XDG_CONFIG_HOME gets "/orvo" appended, and an empty or unset one falls back to
  // HOME/.config/orvo. A relative one leads straight to the executable's directory, even when HOME
  // is set.
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(DataDir(), c.want) << c.name;
    EXPECT_EQ(DataPath("settings.enc"), c.want + "/settings.enc") << c.name;
  }
  // Resolving the paths creates no directory, not even the fixture's.
  EXPECT_FALSE(FileExists(dir_.dataDir())) << "DataDir/DataPath must not create anything";
}

TEST_F(StorageTest, FirstReadCreatesKeyThenReportsMissingFile) {
  json out = json::object();
  // The first read creates and stores a key before it finds no record. The error it reports is
  // ErrNotExist.
  auto st = ReadJSON(DataPath("settings.enc"), out);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrNotExist())) << st.error().message();

  struct stat dirSt {
  }, keySt{};
  ASSERT_EQ(::stat(dir_.dataDir().c_str(), &dirSt), 0);
  // The directory is mode 0700 and key.dat is 0600: only the owner can read them.
  EXPECT_EQ(dirSt.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(dir_.dataPath("key.dat").c_str(), &keySt), 0);
  EXPECT_EQ(keySt.st_mode & 0777, 0600u);
  std::string keyDat = ReadFileOrEmpty(dir_.dataPath("key.dat"));
  // key.dat holds the marker, a newline and the 32 raw key bytes.
  EXPECT_EQ(keyDat.size(), platform::kFileKeyMarker.size() + 1 + 32);
  EXPECT_TRUE(keyDat.starts_with(std::string(platform::kFileKeyMarker) + "\n"));
  EXPECT_FALSE(FileExists(dir_.dataPath("settings.enc")));
}

TEST_F(StorageTest, WriteThenReadKeepsRecordAndMemberOrder) {
  const std::string path = DataPath("settings.enc");
  ordered_json in = record(3);
  ASSERT_TRUE(WriteJSON(path, in));

  ordered_json out;
  ASSERT_TRUE(ReadJSON(path, out));
  EXPECT_EQ(out, in);
  // The first member is still z_first, so member order survives the round trip.
  EXPECT_EQ(out.begin().key(), "z_first");

  // The container holds exactly the two-space-indented JSON text.
  std::string keyDat = ReadFileOrEmpty(dir_.dataPath("key.dat"));
  // Stripping the marker and newline leaves the raw key, which lets the container be opened
  // directly.
  std::string key = keyDat.substr(platform::kFileKeyMarker.size() + 1);
  auto plain = decryptBlob(key, ReadFileOrEmpty(path));
  ASSERT_TRUE(plain) << plain.error().message();
  // The plaintext is exactly dump(2), and the file adds the fixed 33 bytes to it.
  EXPECT_EQ(*plain, in.dump(2));
  EXPECT_EQ(ReadFileOrEmpty(path).size(), plain->size() + 33);

  json plainOut;
  // Reading into an unordered json works too, and the non-ASCII text survives.
  ASSERT_TRUE(ReadJSON(path, plainOut));
  EXPECT_EQ(plainOut["text"], "привет");
  EXPECT_TRUE(tmpFiles().empty());
}

TEST_F(StorageTest, RemoveDeletesAndToleratesMissingFiles) {
  const std::string path = DataPath("cache.enc");
  // Removing a file that is not there still succeeds.
  EXPECT_TRUE(Remove(path));
  ASSERT_TRUE(WriteJSON(path, json{{"a", 1}}));
  ASSERT_TRUE(Remove(path));
  EXPECT_FALSE(FileExists(path));
  EXPECT_TRUE(Remove(path));
}

TEST_F(StorageTest, UnreadableContainersFailAndAreNeverDeleted) {
  const std::string path = DataPath("settings.enc");
  ASSERT_TRUE(WriteJSON(path, record(1)));
  const std::string good = ReadFileOrEmpty(path);

  struct Case {
    const char* name;
    std::string content;
    const Error& want;
  } cases[] = {
      {"truncated", good.substr(0, good.size() / 2), ErrAuthentication()},
      {"damaged", good.substr(0, 20) + char(good[20] ^ 0x80) + good.substr(21), ErrAuthentication()},
      {"short", good.substr(0, 10), ErrInvalidFormat()},
      {"wrong version", good.substr(0, 4) + '\x02' + good.substr(5), ErrInvalidFormat()},
      {"plain json", "{\"mode\":\"tun\"}", ErrInvalidFormat()},
  };
  // Damage past the header fails authentication. Ten bytes, a wrong version or plain JSON are
  // format errors. In every case the file is left exactly as written.
  for (const auto& c : cases) {
    WriteFileOrDie(path, c.content);
    json out;
    auto st = ReadJSON(path, out);
    ASSERT_FALSE(st) << c.name;
    EXPECT_TRUE(st.error().Is(c.want)) << c.name << ": " << st.error().message();
    EXPECT_EQ(ReadFileOrEmpty(path), c.content) << c.name << ": container changed";
  }

  // Valid container, invalid JSON inside.
  std::string key = ReadFileOrEmpty(dir_.dataPath("key.dat")).substr(platform::kFileKeyMarker.size() + 1);
  // A container that opens but holds invalid JSON still fails the read, and the file is kept.
  WriteFileOrDie(path, encryptBlob(key, "{not json").value());
  json out;
  EXPECT_FALSE(ReadJSON(path, out));
  EXPECT_TRUE(FileExists(path));
}

TEST_F(StorageTest, DeletedKeyFileGivesNewKeyAndOldContainersFailAuthentication) {
  const std::string path = DataPath("imported.enc");
  ASSERT_TRUE(WriteJSON(path, record(2)));
  const std::string old = ReadFileOrEmpty(path);
  // Deleting key.dat and clearing the cache forces the next call to create a new key.
  ASSERT_TRUE(Remove(dir_.dataPath("key.dat")));
  ResetMasterKeyForTesting();

  json out;
  auto st = ReadJSON(path, out);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrAuthentication())) << st.error().message();
  // The old container is neither changed nor removed by the failed read.
  EXPECT_EQ(ReadFileOrEmpty(path), old);
  EXPECT_TRUE(FileExists(dir_.dataPath("key.dat")));

  // The owner falls back and overwrites; the new container opens.
  ASSERT_TRUE(WriteJSON(path, record(4)));
  ASSERT_TRUE(ReadJSON(path, out));
  EXPECT_EQ(out["z_first"], 4);
}

TEST_F(StorageTest, BadKeyFileFailsEveryCallAndIsNeverReplaced) {
  const std::string marker = std::string(platform::kFileKeyMarker) + "\n";
  struct Case {
    const char* name;
    std::string keyDat;
    std::optional<Error> want;
    std::string wantText;
  } cases[] = {
      {"empty", "", ErrEmptyProtectedKey(), ""},
      {"short key", marker + std::string(31, 'k'), ErrInvalidKeySize(), ""},
      {"long key", marker + std::string(33, 'k'), ErrInvalidKeySize(), ""},
      {"foreign form", std::string("\x01\x00\x00\x00\xd0\x8c\x9d\xdf", 8), std::nullopt,
       "storage: key.dat is not in a recognised form"},
      {"unknown marker", "orvo-key/tpm\nabc", std::nullopt, "storage: key.dat is not in a recognised form"},
  };
  // Each case starts with no cached key and a bad key.dat. Two rounds show that a retry does not
  // recover and that the first failure does not replace the file.
  for (const auto& c : cases) {
    ResetMasterKeyForTesting();
    ASSERT_TRUE(std::filesystem::create_directories(dir_.dataDir()) || FileExists(dir_.dataDir()));
    WriteFileOrDie(dir_.dataPath("key.dat"), c.keyDat);
    for (int attempt = 0; attempt < 2; ++attempt) {
      json out;
      auto r = ReadJSON(DataPath("settings.enc"), out);
      auto w = WriteJSON(DataPath("settings.enc"), json{{"a", 1}});
      ASSERT_FALSE(r) << c.name;
      ASSERT_FALSE(w) << c.name;
      if (c.want) {
        EXPECT_TRUE(r.error().Is(*c.want)) << c.name << ": " << r.error().message();
        EXPECT_TRUE(w.error().Is(*c.want)) << c.name << ": " << w.error().message();
      } else {
        // Unrecognised forms have no error type of their own and are checked by their message.
        EXPECT_EQ(r.error().message(), c.wantText) << c.name;
      }
    }
    // The bad key.dat must still be there byte for byte, and no record may have been written.
    EXPECT_EQ(ReadFileOrEmpty(dir_.dataPath("key.dat")), c.keyDat) << c.name << ": key.dat replaced";
    EXPECT_FALSE(FileExists(dir_.dataPath("settings.enc"))) << c.name;
  }
}

TEST_F(StorageTest, KeyringKeyIsNeverReplacedWhenNoKeyringIsReachable) {
  // The platform's own protection, as the program runs it, on a machine
  // where no session bus (hence no keyring) is reachable.
  SetKeyProtectionForTesting(platform::NewLinuxKeyProtection(platform::KeyringUse::kWhenReachable));
  test::TempDir runtime;
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  ScopedEnv rt("XDG_RUNTIME_DIR", runtime.path());

  std::filesystem::create_directories(dir_.dataDir());
  // A key.dat whose marker says the key lives in the keyring.
  const std::string keyDat = std::string(platform::kKeyringKeyMarker) + "\n0123456789abcdef0123456789abcdef";
  WriteFileOrDie(dir_.dataPath("key.dat"), keyDat);
  for (int attempt = 0; attempt < 2; ++attempt) {
    json out;
    auto r = ReadJSON(DataPath("settings.enc"), out);
    auto w = WriteJSON(DataPath("settings.enc"), json::object());
    ASSERT_FALSE(r);
    ASSERT_FALSE(w);
    // The error names the keyring as the cause.
    EXPECT_NE(r.error().message().find("keyring"), std::string::npos) << r.error().message();
  }
  // The keyring-marked key.dat is kept and no record is written.
  EXPECT_EQ(ReadFileOrEmpty(dir_.dataPath("key.dat")), keyDat);
  EXPECT_FALSE(FileExists(dir_.dataPath("settings.enc")));

  // A new key on such a machine is kept in the file.
  ASSERT_TRUE(Remove(dir_.dataPath("key.dat")));
  // Once key.dat is gone, a write on this machine creates a new key in file form.
  ASSERT_TRUE(WriteJSON(DataPath("settings.enc"), json::object()));
  EXPECT_TRUE(ReadFileOrEmpty(dir_.dataPath("key.dat")).starts_with(platform::kFileKeyMarker));
  // Leaves the protection set so that no keyring is used.
  SetKeyProtectionForTesting(platform::NewLinuxKeyProtection(platform::KeyringUse::kNever));
}

TEST_F(StorageTest, WriteIntoReadOnlyDirectoryFailsAndKeepsOldFile) {
  const std::string path = DataPath("settings.enc");
  ASSERT_TRUE(WriteJSON(path, record(1)));
  const std::string old = ReadFileOrEmpty(path);

  // Mode 0500 allows reading and listing but no writing, so no temporary file can be created.
  ASSERT_EQ(::chmod(dir_.dataDir().c_str(), 0500), 0);
  Status st;
  {
    test::ScopedPermissionChecks checks;
    st = WriteJSON(path, record(2));
  }
  // Write access is restored before any ASSERT, so an early return cannot leave an unwritable
  // directory for cleanup.
  ASSERT_EQ(::chmod(dir_.dataDir().c_str(), 0700), 0);
  ASSERT_FALSE(st) << "write into a read-only directory succeeded";
  // The error text reports the permission problem.
  EXPECT_NE(st.error().message().find("permission denied"), std::string::npos) << st.error().message();
  EXPECT_EQ(ReadFileOrEmpty(path), old);
  EXPECT_TRUE(tmpFiles().empty());
  ordered_json out;
  ASSERT_TRUE(ReadJSON(path, out));
  EXPECT_EQ(out, record(1));
}

// Runs fn while the kernel refuses to grow any file past limit bytes, the way
// a full disk fails a write part-way.
template <typename Fn>
auto withFileSizeLimit(rlim_t limit, Fn fn) {
  struct rlimit saved {};
  EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the
  // process.
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = limit;
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The old limit and handler are restored whatever fn returns.
  auto result = fn();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);
  return result;
}

TEST_F(StorageTest, FailingWriteLeavesOldFileAndNoTemporaryFile) {
  const std::string path = DataPath("settings.enc");
  ASSERT_TRUE(WriteJSON(path, record(1)));
  const std::string old = ReadFileOrEmpty(path);

  // The kernel refuses to grow any file past 100 bytes: the temporary file's
  // write fails part-way, like a full disk.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // record(4) has a 160-character a_second, so its container is far over 100 bytes and the write
  // fails part way.
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto st = WriteJSON(path, record(4));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);

  ASSERT_FALSE(st);
  // The error names the write step.
  EXPECT_TRUE(st.error().message().starts_with("write ")) << st.error().message();
  EXPECT_EQ(ReadFileOrEmpty(path), old);
  EXPECT_TRUE(tmpFiles().empty());
}

TEST_F(StorageTest, KeyFileIsCreatedWholeOrNotAtAll) {
  // A torn key.dat would fail every later start, since it is never replaced.
  auto st = withFileSizeLimit(10, [] { return WriteJSON(DataPath("settings.enc"), json::object()); });
  ASSERT_FALSE(st);
  EXPECT_FALSE(FileExists(dir_.dataPath("key.dat")));
  // The directory holds nothing, neither a partial key nor a temporary file.
  EXPECT_TRUE(ListDir(dir_.dataDir()).empty());

  ASSERT_TRUE(WriteJSON(DataPath("settings.enc"), json{{"a", 1}}));
  // Resetting the cache makes the read load the key from disk, proving the second write stored a
  // usable one.
  ResetMasterKeyForTesting();
  json out;
  ASSERT_TRUE(ReadJSON(DataPath("settings.enc"), out));
  EXPECT_EQ(out["a"], 1);
}

TEST_F(StorageTest, FailingRenameLeavesNoTemporaryFile) {
  // The target is a non-empty directory, which no file can replace.
  const std::string path = DataPath("routing_direct.enc");
  // The target path is a non-empty directory.
  std::filesystem::create_directories(path + "/inner");
  auto st = WriteJSON(path, record(1));
  ASSERT_FALSE(st);
  // The error names the rename step. The temporary file is removed and the directory is left
  // intact.
  EXPECT_TRUE(st.error().message().starts_with("rename ")) << st.error().message();
  EXPECT_TRUE(tmpFiles().empty());
  EXPECT_TRUE(std::filesystem::is_directory(path + "/inner"));
}

TEST_F(StorageTest, ConcurrentFirstUseCreatesOneKey) {
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::vector<Status> results(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    // Eight threads make their first use of the key at the same moment, each writing its own file.
    threads.emplace_back(
        [i, &results] { results[i] = WriteJSON(DataPath(fmt::format("f{}.enc", i)), record(i)); });
  }
  for (auto& t : threads) t.join();
  for (auto& r : results) ASSERT_TRUE(r) << r.error().message();

  ResetMasterKeyForTesting();  // read back with the key on disk
  for (int i = 0; i < kThreads; ++i) {
    ordered_json out;
    ASSERT_TRUE(ReadJSON(DataPath(fmt::format("f{}.enc", i)), out)) << i;
    // Every file opens with the one key on disk, so no thread sealed under a key that was later
    // overwritten.
    EXPECT_EQ(out, record(i));
  }
}

TEST_F(StorageTest, FileProtectedKeyIsLoggedOncePerLoad) {
  auto log = applog::AppLogger::New();
  // Captures log entries from storage for the two writes.
  SetLogger(log);
  ASSERT_TRUE(WriteJSON(DataPath("a.enc"), json::object()));
  ASSERT_TRUE(WriteJSON(DataPath("b.enc"), json::object()));
  SetLogger({});
  auto entries = log.Entries();
  // Two writes give one warning, since the key is loaded once and then cached.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Level, "warn");
  EXPECT_NE(entries[0].Message.find("file permissions only"), std::string::npos) << entries[0].Message;
}

}  // namespace
}  // namespace orvo::storage
