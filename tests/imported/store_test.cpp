/*
 * Tests the store of imported providers: host extraction from links, provider IDs, keys grouped by
 * host, persistence, body updates, removal, and loading files with null entries. Each fixture test
 * works in a temporary data directory with a fake clock, so every FetchedAt value is predictable.
 * Calling open() a second time builds a fresh store over the same directory, which checks what the
 * first store wrote to disk.
 */
#include "imported/store.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "fakes/fake_clock.h"
#include "storage/storage.h"
#include "support/log_messages.h"
#include "support/temp_data_dir.h"

namespace orvo::imported {
namespace {

using orvo::test::FakeClock;

class ImportedStoreTest : public ::testing::Test {
 protected:
  // Each call builds a new store over the same logger and clock, so a later call reads back what
  // an earlier store persisted.
  std::shared_ptr<Store> open() { return NewStore(log, clock); }

  orvo::test::TempDataDir dir;
  applog::AppLogger log = applog::AppLogger::New();
  // The clock starts at 1'700'000'000, so any key written before an Advance carries exactly that
  // FetchedAt.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(1'700'000'000);
};

TEST(ImportedHost, HostFromURL) {
  struct Case {
    std::string link;
    std::string host;
  };
  // Hosts come out lowercased, with port, user info, IPv6 brackets and surrounding spaces removed.
  // A link without a scheme, with an empty host or with a space inside the host yields an empty
  // host.
  const Case cases[] = {
      {"https://Example.COM:8443/sub?x=1", "example.com"},
      {"  http://example.com/a  ", "example.com"},
      {"http://[::1]:8080/x", "::1"},
      {"https://user:pw@Host.Example/x", "host.example"},
      {"example.com/path", ""},
      {"https://", ""},
      {"http://exa mple.com/", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(HostFromURL(c.link), c.host) << c.link;
  // The ID is the host trimmed and lowercased behind the "imported:" prefix; a blank host gives an
  // empty ID.
  EXPECT_EQ(ProviderID(" Example.COM "), "imported:example.com");
  EXPECT_EQ(ProviderID("  "), "");
}

TEST_F(ImportedStoreTest, LinksOfOneHostShareOneProvider) {
  auto store = open();
  // UpsertKey returns the provider ID. The raw host "Example.COM" and the host taken from the
  // second link normalise to the same provider, so both keys land in one record.
  EXPECT_EQ(store->UpsertKey("Example.COM", "https://Example.COM/a", "A", "[1]", {}), "imported:example.com");
  EXPECT_EQ(store->UpsertKey(HostFromURL("https://example.com:8443/b"), "https://example.com:8443/b", "B",
                             "[2]", {}),
            "imported:example.com");
  auto list = store->List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Name, "example.com");
  ASSERT_EQ(list[0].Keys.size(), 2u);
  // Keys keep insertion order, and the URL is stored as given, port included.
  EXPECT_EQ(list[0].Keys[1].URL, "https://example.com:8443/b");

  // The record survives a restart, in order.
  auto reopened = open();
  // Get trims the ID before looking it up.
  auto p = reopened->Get(" imported:example.com ");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->Keys.size(), 2u);
  EXPECT_EQ(p->Keys[0].Body, "[1]");
  EXPECT_EQ(p->Keys[0].FetchedAt, 1'700'000'000);
}

TEST_F(ImportedStoreTest, SameLinkReplacesKey) {
  auto store = open();
  store->UpsertKey("h.io", "https://h.io/k", "first", "[1]", {});
  clock->Advance(std::chrono::seconds(50));
  // After trimming, the link equals the first one, so the key is replaced rather than appended.
  // The header is trimmed, and FetchedAt becomes 1'700'000'000 + 50.
  store->UpsertKey("h.io", " https://h.io/k ", " second ", "[2]", {"T", "", 0, 0, 0, 0});
  auto p = store->Get("imported:h.io");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->Keys.size(), 1u);
  EXPECT_EQ(p->Keys[0].Header, "second");
  EXPECT_EQ(p->Keys[0].Body, "[2]");
  EXPECT_EQ(p->Keys[0].FetchedAt, 1'700'000'050);
}

TEST_F(ImportedStoreTest, SetKeyBodyKeepsHeaderWithoutTitle) {
  auto store = open();
  store->UpsertKey("h.io", "https://h.io/k", "Mine", "[1]", {});
  // An empty first meta field leaves the header untouched, while the second field is stored as
  // Meta.Announce.
  store->SetKeyBody("imported:h.io", "https://h.io/k", "[2]", {"", "news", 0, 0, 0, 0});
  EXPECT_EQ(store->Get("imported:h.io")->Keys[0].Header, "Mine");
  EXPECT_EQ(store->Get("imported:h.io")->Keys[0].Meta.Announce, "news");
  // A non-empty title replaces the header after trimming.
  store->SetKeyBody("imported:h.io", "https://h.io/k", "[3]", {" New ", "", 0, 0, 0, 0});
  EXPECT_EQ(store->Get("imported:h.io")->Keys[0].Header, "New");
  // Unknown provider or link: nothing happens.
  store->SetKeyBody("imported:h.io", "https://h.io/other", "[9]", {});
  store->SetKeyBody("imported:x.io", "https://h.io/k", "[9]", {});
  EXPECT_EQ(store->Get("imported:h.io")->Keys[0].Body, "[3]");
}

TEST_F(ImportedStoreTest, RemovingLastKeyRemovesProvider) {
  auto store = open();
  store->UpsertKey("h.io", "https://h.io/1", "", "[1]", {});
  store->UpsertKey("h.io", "https://h.io/2", "", "[2]", {});
  // An unknown link returns false and removes nothing.
  EXPECT_FALSE(store->RemoveKey("imported:h.io", "https://h.io/3"));
  EXPECT_TRUE(store->RemoveKey("imported:h.io", "https://h.io/1"));
  EXPECT_TRUE(store->Has("imported:h.io"));
  EXPECT_TRUE(store->RemoveKey("imported:h.io", " https://h.io/2 "));
  EXPECT_FALSE(store->Has("imported:h.io"));
  // A reopened store shows that the provider's removal reached the file.
  EXPECT_FALSE(open()->Has("imported:h.io"));

  store->UpsertKey("g.io", "https://g.io/1", "", "[1]", {});
  // Lookup by ID trims but does not lowercase, so "G.io" does not match.
  EXPECT_FALSE(store->RemoveProvider("imported:G.io"));
  EXPECT_TRUE(store->RemoveProvider("  imported:g.io  "));
  EXPECT_TRUE(open()->List().empty());
}

TEST_F(ImportedStoreTest, BlankHostOrLinkWritesNothing) {
  auto store = open();
  EXPECT_EQ(store->UpsertKey(" ", "https://h.io/1", "", "[1]", {}), "");
  EXPECT_EQ(store->UpsertKey("h.io", "  ", "", "[1]", {}), "");
  EXPECT_TRUE(store->List().empty());
  EXPECT_FALSE(std::filesystem::exists(storage::DataPath("imported.enc")));
}

TEST_F(ImportedStoreTest, NullProvidersInFileAreSkipped) {
  // A null provider entry and a null meta are both tolerated on load; only the valid provider is
  // kept.
  ordered_json rec = ordered_json::parse(
      R"({"providers":[null,{"provider_id":"imported:h.io","name":"h.io","keys":[{"url":"u","header":"","fetched_at":5,"body":"[]","meta":null}]}]})");
  ASSERT_TRUE(storage::WriteJSON(storage::DataPath("imported.enc"), rec));
  auto store = open();
  ASSERT_EQ(store->List().size(), 1u);
  EXPECT_TRUE(store->Has("imported:h.io"));
}

}  // namespace
}  // namespace orvo::imported
