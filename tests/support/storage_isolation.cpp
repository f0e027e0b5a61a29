// Keeps the whole test binary away from the user's real data directory and
// desktop keyring: XDG_CONFIG_HOME points at a throwaway directory and new
// master keys are kept in "key.dat" itself. Tests that exercise the keyring
// install the keyring-backed protection themselves.
#include <gtest/gtest.h>

#include <memory>

#if defined(__linux__)
#include "platform/linux/key_protection_linux.h"
#endif
#include "storage/master_key.h"
#include "support/temp_data_dir.h"

namespace orvo::test {
namespace {

class StorageIsolation : public ::testing::Environment {
 public:
  void SetUp() override {
    dataDir_ = std::make_unique<TempDataDir>();
#if defined(__linux__)
    storage::SetKeyProtectionForTesting(platform::NewLinuxKeyProtection(platform::KeyringUse::kNever));
#endif
  }
  void TearDown() override {
    storage::SetKeyProtectionForTesting(nullptr);
    dataDir_.reset();
  }

 private:
  std::unique_ptr<TempDataDir> dataDir_;
};

[[maybe_unused]] ::testing::Environment* const kStorageIsolation =
    ::testing::AddGlobalTestEnvironment(new StorageIsolation);

}  // namespace
}  // namespace orvo::test
