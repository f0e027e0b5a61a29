/*
 * Exercises RoutingService persistence and writeSingboxConfig against a temporary data directory.
 * Each of the five rule lists is saved, normalised, to its own encrypted .enc file. A list reads
 * back empty when its file is missing, cannot be opened, or is not the {"rules": [strings]} shape.
 * The bridge tests check that sing-box.json is replaced whole with owner-only permissions, and
 * that the data directory is created when absent.
 */
#include "vpn/routing.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/json.h"
#include "storage/master_key.h"
#include "storage/storage.h"
#include "support/temp_data_dir.h"
#include "vpn/singbox.h"

namespace fs = std::filesystem;

namespace orvo::vpn {
namespace {

using Lines = std::vector<std::string>;

// A fresh data directory (and master key) per test.
class RoutingServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before the service is created, so no key cached by an earlier test is
    // carried into this one.
    storage::ResetMasterKeyForTesting();
    svc_ = NewRoutingService();
  }
  // A second reset keeps this test's key from reaching the next test.
  void TearDown() override { storage::ResetMasterKeyForTesting(); }
  fs::path dataFile(const char* name) { return data_.dataPath(name); }

  // Declared before svc_, so the service is destroyed first. Members are destroyed in reverse
  // order of declaration.
  test::TempDataDir data_;
  std::unique_ptr<RoutingService> svc_;
};

TEST_F(RoutingServiceTest, SavedListsReadBackNormalised) {
  EXPECT_TRUE(svc_->GetRules().empty()) << "no file yet reads as empty";
  // Blank and whitespace-only lines are dropped, but the repeated a.com is kept.
  ASSERT_TRUE(svc_->SaveRules({"  a.com ", "", "   ", "a.com"}));
  EXPECT_EQ(svc_->GetRules(), (Lines{"a.com", "a.com"}));
  EXPECT_TRUE(fs::exists(dataFile("routing_direct.enc")));
  // The file is the encrypted container, not plain JSON.
  std::ifstream in(dataFile("routing_direct.enc"), std::ios::binary);
  // Reads the raw bytes. If the plaintext domain is absent, the list was not stored in clear.
  std::string raw((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(raw.find("a.com"), std::string::npos);
}

TEST_F(RoutingServiceTest, FiveListsLiveInFiveFiles) {
  ASSERT_TRUE(svc_->SaveRules({"direct.example"}));
  ASSERT_TRUE(svc_->SaveProxyRules({"proxy.example"}));
  ASSERT_TRUE(svc_->SaveBlockRules({"ip:6.6.6.6"}));
  ASSERT_TRUE(svc_->SaveAppDirectRules({"name:steam"}));
  ASSERT_TRUE(svc_->SaveAppProxyRules({"path:/usr/bin/firefox"}));
  // A second instance has to read from disk, so matching lists prove the data persisted and did
  // not just sit in the first object's memory.
  auto again = NewRoutingService();
  EXPECT_EQ(again->GetRules(), Lines{"direct.example"});
  EXPECT_EQ(again->GetProxyRules(), Lines{"proxy.example"});
  EXPECT_EQ(again->GetBlockRules(), Lines{"ip:6.6.6.6"});
  EXPECT_EQ(again->GetAppDirectRules(), Lines{"name:steam"});
  EXPECT_EQ(again->GetAppProxyRules(), Lines{"path:/usr/bin/firefox"});
  for (const char* name : {"routing_direct.enc", "routing_proxy.enc", "routing_block.enc",
                           "routing_app_direct.enc", "routing_app_proxy.enc"}) {
    EXPECT_TRUE(fs::exists(dataFile(name))) << name;
  }
}

TEST_F(RoutingServiceTest, EmptyListIsStoredAsAnEmptyArray) {
  // Both lines normalise away, but a file is still written. It holds an empty rules array, and the
  // file is not removed.
  ASSERT_TRUE(svc_->SaveBlockRules({" ", ""}));
  json record;
  ASSERT_TRUE(storage::ReadJSON(dataFile("routing_block.enc").string(), record));
  EXPECT_EQ(record, json::parse(R"({"rules": []})"));
}

TEST_F(RoutingServiceTest, UnreadableFilesReadAsEmpty) {
  ASSERT_TRUE(svc_->SaveRules({"a.com"}));  // creates the key and directory
  // Each write below damages one file in a different way: bytes that are not a container, a
  // non-string element, null rules, and a top-level array. Every damaged list reads empty, while
  // the intact direct list still reads back.
  std::ofstream(dataFile("routing_proxy.enc"), std::ios::binary) << "garbage that is no container";
  EXPECT_TRUE(svc_->GetProxyRules().empty());
  ASSERT_TRUE(
      storage::WriteJSON(dataFile("routing_block.enc").string(), json::parse(R"({"rules": ["x", 1]})")));
  EXPECT_TRUE(svc_->GetBlockRules().empty());
  ASSERT_TRUE(
      storage::WriteJSON(dataFile("routing_app_direct.enc").string(), json::parse(R"({"rules": null})")));
  EXPECT_TRUE(svc_->GetAppDirectRules().empty());
  ASSERT_TRUE(storage::WriteJSON(dataFile("routing_app_proxy.enc").string(), json::parse(R"(["x"])")));
  EXPECT_TRUE(svc_->GetAppProxyRules().empty());
  EXPECT_EQ(svc_->GetRules(), Lines{"a.com"});
}

TEST_F(RoutingServiceTest, SaveReportsTheWriteError) {
  ASSERT_TRUE(svc_->SaveRules({"a.com"}));
  // A non-empty directory at the target path makes the write fail. The save reports false and
  // leaves the other lists untouched.
  fs::create_directories(dataFile("routing_proxy.enc") / "in-the-way");
  EXPECT_FALSE(svc_->SaveProxyRules({"b.com"}));
  EXPECT_EQ(svc_->GetRules(), Lines{"a.com"});
}

TEST_F(RoutingServiceTest, BridgeConfigCopyIsPrivateAndReplacedWhole) {
  fs::create_directories(data_.dataDir());
  // The old file is longer than the new content and is world-readable. If the file were rewritten
  // in place without truncation, old bytes would show past the end, and its 0644 mode must become
  // 0600.
  std::ofstream(dataFile("sing-box.json")) << std::string(4096, 'x');
  fs::permissions(dataFile("sing-box.json"), fs::perms(0644));
  ASSERT_TRUE(writeSingboxConfig("{\n  \"log\": {}\n}"));
  std::ifstream in(dataFile("sing-box.json"));
  std::string body((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(body, "{\n  \"log\": {}\n}");
  struct stat st {};
  ASSERT_EQ(::stat(dataFile("sing-box.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RoutingServiceTest, BridgeConfigCopyCreatesTheDataDirectory) {
  // Nothing has saved yet, so the directory must not exist before the write.
  ASSERT_FALSE(fs::exists(data_.dataDir()));
  ASSERT_TRUE(writeSingboxConfig("{}"));
  EXPECT_TRUE(fs::exists(dataFile("sing-box.json")));
}

}  // namespace
}  // namespace orvo::vpn
