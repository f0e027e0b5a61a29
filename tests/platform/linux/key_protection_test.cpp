/*
 * Tests Linux master-key protection in two modes. File mode (KeyringUse::kNever) keeps the key
 * after a marker line and reports a caveat about file permissions. Keyring mode stores the key in
 * the Secret Service, and the stored text holds only a marker and the item ID. The keyring fixture
 * installs keyring mode into storage and drops the cached master key in SetUp, so WriteJSON and
 * ReadJSON create or load the key through the keyring; TearDown puts file mode back.
 */
#include "platform/linux/key_protection_linux.h"

#include <cstdlib>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "storage/master_key.h"
#include "storage/storage.h"
#include "support/temp_data_dir.h"

namespace orvo::platform {
namespace {

// The key is 32 bytes in all.
const std::string kKey = std::string(31, '\x07') + '\n';  // a newline in the key must not matter

TEST(FileKeyProtection, KeepsKeyBehindMarkerAndNamesTheCaveat) {
  auto p = NewLinuxKeyProtection(KeyringUse::kNever);
  auto stored = p->Protect(kKey);
  ASSERT_TRUE(stored) << stored.error().message();
  // The stored form is the marker, a newline, then the raw key bytes.
  EXPECT_EQ(*stored, std::string(kFileKeyMarker) + "\n" + kKey);
  EXPECT_EQ(p->Unprotect(*stored).value_or(""), kKey);
  EXPECT_NE(p->Caveat(*stored).find("file permissions only"), std::string::npos);
}

TEST(FileKeyProtection, RejectsWhatItDoesNotRecognise) {
  auto p = NewLinuxKeyProtection(KeyringUse::kNever);
  // Rejected inputs: no marker, an unknown marker, a keyring marker that file mode cannot resolve,
  // and the file marker with no key line after it.
  for (std::string bad : {std::string("no marker at all"), std::string("orvo-key/other\nxyz"),
                          std::string(kKeyringKeyMarker) + "\nnot-an-id", std::string(kFileKeyMarker)}) {
    auto r = p->Unprotect(bad);
    EXPECT_FALSE(r) << bad;
    // Caveat is empty for anything not starting with the file marker; the bare file marker may
    // still report it.
    EXPECT_TRUE(p->Caveat(bad).empty() || bad.starts_with(kFileKeyMarker)) << bad;
  }
}

// These run against a real Secret Service: tests/platform/linux/
// with_secret_service.sh starts gnome-keyring in a private session bus and
// sets ORVO_REQUIRE_SECRET_SERVICE; elsewhere they are skipped.
class SecretServiceKeyProtection : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SecretServiceReachable()) {
      if (std::getenv("ORVO_REQUIRE_SECRET_SERVICE") != nullptr) FAIL() << "no Secret Service reachable";
      GTEST_SKIP() << "no Secret Service reachable";
    }
    // Dropping the cached master key forces the next storage call to go through the newly
    // installed protector.
    storage::SetKeyProtectionForTesting(NewLinuxKeyProtection(KeyringUse::kWhenReachable));
    storage::ResetMasterKeyForTesting();
  }
  void TearDown() override {
    // File mode is restored so later tests in the same process do not touch the keyring.
    storage::SetKeyProtectionForTesting(NewLinuxKeyProtection(KeyringUse::kNever));
    storage::ResetMasterKeyForTesting();
  }

  // The item ID is everything after the marker and its newline.
  static std::string itemId(const std::string& stored) { return stored.substr(kKeyringKeyMarker.size() + 1); }

  static void deleteItem(const std::string& id) {
    // The schema is built once. Its name and its single string attribute "key-id" have to agree
    // with the protector's items for the clear call to find them.
    static SecretSchema schema = [] {
      SecretSchema s{};
      s.name = "net.orvo.MasterKey";
      s.flags = SECRET_SCHEMA_NONE;
      s.attributes[0].name = "key-id";
      s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
      return s;
    }();
    GError* err = nullptr;
    // The attribute list passed to libsecret ends with nullptr.
    ASSERT_TRUE(secret_password_clear_sync(&schema, nullptr, &err, "key-id", id.c_str(), nullptr));
  }

  test::TempDataDir dir_;
};

TEST_F(SecretServiceKeyProtection, KeyLivesInTheKeyringAndKeyDatOnlyNamesIt) {
  auto p = NewLinuxKeyProtection(KeyringUse::kWhenReachable);
  auto stored = p->Protect(kKey);
  ASSERT_TRUE(stored) << stored.error().message();
  ASSERT_TRUE(stored->starts_with(std::string(kKeyringKeyMarker) + "\n")) << *stored;
  // No copy of the key bytes may appear anywhere in the stored text.
  EXPECT_EQ(stored->find(kKey), std::string::npos) << "key bytes written next to the keyring id";
  EXPECT_TRUE(p->Caveat(*stored).empty());
  EXPECT_EQ(p->Unprotect(*stored).value_or(""), kKey);

  // A second key gets its own item.
  auto other = p->Protect(std::string(32, 'o'));
  ASSERT_TRUE(other);
  // The second Protect must not overwrite the first item; the first key still resolves after it.
  EXPECT_NE(itemId(*other), itemId(*stored));
  EXPECT_EQ(p->Unprotect(*stored).value_or(""), kKey);
}

TEST_F(SecretServiceKeyProtection, StorageRoundTripAcrossRunsThroughTheKeyring) {
  const std::string path = storage::DataPath("settings.enc");
  ASSERT_TRUE(storage::WriteJSON(path, json{{"mode", "proxy"}}));
  // The first WriteJSON created key.dat, which must name a keyring item.
  std::string keyDat = test::ReadFileOrEmpty(dir_.dataPath("key.dat"));
  ASSERT_TRUE(keyDat.starts_with(kKeyringKeyMarker)) << keyDat;

  storage::ResetMasterKeyForTesting();  // as a new process would
  json out;
  auto st = storage::ReadJSON(path, out);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(out["mode"], "proxy");
}

TEST_F(SecretServiceKeyProtection, MissingKeyringItemFailsAndNeverFallsBackToTheFile) {
  const std::string path = storage::DataPath("settings.enc");
  ASSERT_TRUE(storage::WriteJSON(path, json{{"mode", "proxy"}}));
  const std::string keyDat = test::ReadFileOrEmpty(dir_.dataPath("key.dat"));
  const std::string container = test::ReadFileOrEmpty(path);
  // Deleting the item leaves key.dat pointing at an entry that no longer exists.
  deleteItem(itemId(keyDat));
  storage::ResetMasterKeyForTesting();

  // Two rounds show that the failure stays a failure: each read reports the missing item, and each
  // write is refused instead of making a new key.
  for (int attempt = 0; attempt < 2; ++attempt) {
    json out;
    auto r = storage::ReadJSON(path, out);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("not found in the desktop keyring"), std::string::npos)
        << r.error().message();
    EXPECT_FALSE(storage::WriteJSON(path, json::object()));
  }
  // Neither key.dat nor the encrypted container may be touched by the failed attempts.
  EXPECT_EQ(test::ReadFileOrEmpty(dir_.dataPath("key.dat")), keyDat);
  EXPECT_EQ(test::ReadFileOrEmpty(path), container);
}

}  // namespace
}  // namespace orvo::platform
