/*
 * Tests the per-user cache kept in one file in the data directory. LoadFor adopts the stored
 * record only when its email matches after trimming and Unicode case folding, and each setter
 * shown both changes memory and writes the file. Records hold the provider JSON and, per provider,
 * a subscription set of list, interval, fetch time and profile bodies, all timed by a fake clock.
 * The free helpers that judge profile staleness and read a provider's autoupdate hours are covered
 * too.
 */
#include "cache/cache_service.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fakes/fake_clock.h"
#include "storage/storage.h"
#include "support/log_messages.h"
#include "support/temp_data_dir.h"

namespace orvo::cache {
namespace {

using orvo::test::FakeClock;

// Reads a file as raw bytes so tests can prove a call left it unchanged.
std::string fileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool hasEvent(const applog::AppLogger& log, std::string_view event) {
  return orvo::testsupport::HasLogEvent(log, "cache", event);
}

class CacheServiceTest : public ::testing::Test {
 protected:
  // Every instance shares the same file, logger and clock, so a second make() acts as a restart.
  CacheService make() { return CacheService(storage::DataPath("cache.enc"), log, clock); }

  orvo::test::TempDataDir dir;
  applog::AppLogger log = applog::AppLogger::New();
  // The clock is fixed at 1,700,000,000 seconds so fetch times can be compared exactly.
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(1'700'000'000);
};

// Subscription list entry with a fixed header and no tariff.
contracts::SubscriptionList entry(std::string url) { return {std::move(url), "hdr", std::nullopt}; }

TEST_F(CacheServiceTest, LoadForAdoptsOwnRecordIgnoringCaseAndBlanks) {
  struct Case {
    std::string stored;
    std::string asked;
    bool adopted;
  };
  const Case cases[] = {
      {"user@example.com", "  USER@Example.com \t", true},
      {"ÄNNE@example.com", "änne@EXAMPLE.COM", true},  // Unicode folding, not only ASCII
      {"ΣΊΣΥΦΟΣ@example.com", "σίσυφος@example.com", true},
      {"user@example.com", "other@example.com", false},
  };
  // The first instance stores a record under the stored address. The second, loading for the asked
  // form, must adopt it only when both addresses fold to the same value, and must leave the file
  // bytes untouched.
  for (const auto& c : cases) {
    {
      auto cache = make();
      cache.LoadFor(c.stored);
      cache.SetProvidersByUser(R"({"providers":[{"provider_id":"p1"}]})");
    }
    const std::string before = fileBytes(storage::DataPath("cache.enc"));
    auto cache = make();
    cache.LoadFor(c.asked);
    EXPECT_EQ(cache.ProvidersByUser().has_value(), c.adopted) << c.stored << " vs " << c.asked;
    EXPECT_EQ(fileBytes(storage::DataPath("cache.enc")), before) << "LoadFor must not write";
  }
}

TEST_F(CacheServiceTest, RecordSurvivesRestartWithFixedMemberOrder) {
  {
    auto cache = make();
    cache.LoadFor("a@b.c");
    cache.SetProvidersByUser(R"({"providers":[{"provider_id":"p1","autoupdate":3}]})");
    cache.SetSubscriptionList("p1", {entry("https://s/1"), {"https://s/2", "h2", "t2"}}, 3);
    cache.SetSubscriptionProfile("p1", "https://s/1", "[{}]", {"T", "A", 1, 2, 3, 4});
  }
  // Reading the file back as ordered JSON shows the fixed member order and that a missing tariff
  // is written as null.
  ordered_json raw;
  ASSERT_TRUE(storage::ReadJSON(storage::DataPath("cache.enc"), raw));
  std::vector<std::string> keys;
  for (const auto& [k, v] : raw.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"email", "providers", "subscriptions"}));
  EXPECT_EQ(raw["subscriptions"]["p1"]["list"][0].dump(),
            R"({"url":"https://s/1","header":"hdr","tariff_id":null})");
  EXPECT_EQ(raw["providers"]["data"]["providers"][0]["autoupdate"], 3);

  auto cache = make();
  cache.LoadFor("a@b.c");
  auto set = cache.Subscriptions("p1");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->Autoupdate, 3);
  // FetchedAt is the fake clock's time at the moment the list was set.
  EXPECT_EQ(set->FetchedAt, 1'700'000'000);
  ASSERT_EQ(set->List.size(), 2u);
  EXPECT_EQ(set->List[1].TariffID, std::optional<std::string>("t2"));
  ASSERT_TRUE(set->Profiles.contains("https://s/1"));
  EXPECT_EQ(set->Profiles["https://s/1"].Body, "[{}]");
  EXPECT_EQ(set->Profiles["https://s/1"].Meta.ExpireAt, 4);
  EXPECT_EQ(cache.ListProvidersAutoupdate().at(0).Autoupdate, 3);
}

TEST_F(CacheServiceTest, UpsertProviderAddsThenReplacesWholeObject) {
  auto cache = make();
  cache.LoadFor("a@b.c");
  // The result is true when a provider was added and false when an existing one was replaced.
  auto added = cache.UpsertProviderInUserCache({{"provider_id", "p1"}, {"name", "One"}});
  ASSERT_TRUE(added);
  EXPECT_TRUE(*added);
  EXPECT_EQ(cache.ProvidersByUser()->Data, R"({"providers":[{"provider_id":"p1","name":"One"}]})");

  // Ids match after trimming, and the new object replaces the old one whole. So "name" is gone and
  // the untrimmed id is what gets stored.
  auto again = cache.UpsertProviderInUserCache({{"provider_id", " p1 "}, {"title", "Uno"}});
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(cache.ProvidersByUser()->Data, R"({"providers":[{"provider_id":" p1 ","title":"Uno"}]})");
}

TEST_F(CacheServiceTest, UpsertMatchesNumericIdAndKeepsOtherMembers) {
  auto cache = make();
  cache.LoadFor("a@b.c");
  cache.SetProvidersByUser(R"({"providers":[{"provider_id":7,"name":"old"},{"provider_id":"8"}],"extra":1})");
  // A string "7" matches the numeric id 7. The matched entry takes the new object, while the other
  // entries and the extra top-level member stay.
  auto added = cache.UpsertProviderInUserCache({{"provider_id", "7"}, {"name", "new"}});
  ASSERT_TRUE(added);
  EXPECT_FALSE(*added);
  EXPECT_EQ(cache.ProvidersByUser()->Data,
            R"({"providers":[{"provider_id":"7","name":"new"},{"provider_id":"8"}],"extra":1})");
}

TEST_F(CacheServiceTest, UpsertRefusesObjectsWithoutId) {
  auto cache = make();
  cache.LoadFor("a@b.c");
  cache.SetProvidersByUser(R"({"providers":[]})");
  struct Case {
    ordered_json provider;
    std::string error;
  };
  const Case cases[] = {
      {nullptr, "provider is nil"},
      {{{"name", "x"}}, "provider_id is empty"},
      {{{"provider_id", nullptr}}, "provider_id is empty"},
      {{{"provider_id", "  "}}, "provider_id is empty"},
  };
  // Each rejected object leaves the stored providers as they were.
  for (const auto& c : cases) {
    auto r = cache.UpsertProviderInUserCache(c.provider);
    ASSERT_FALSE(r) << c.provider.dump();
    EXPECT_EQ(r.error().message(), c.error);
  }
  EXPECT_EQ(cache.ProvidersByUser()->Data, R"({"providers":[]})");
}

TEST_F(CacheServiceTest, RemoveProviderDropsSetOnlyWhenListed) {
  auto cache = make();
  cache.LoadFor("a@b.c");
  cache.SetProvidersByUser(R"({"providers":[{"provider_id":"p1"},{"provider_id":"p2"}]})");
  cache.SetSubscriptionList("p1", {entry("u1")}, 1);
  cache.SetSubscriptionList("p9", {entry("u9")}, 1);

  // p9 is not in the provider list, so nothing is removed (false) and its subscription set is
  // kept.
  auto r = cache.RemoveProviderFromUserCache("p9");
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_TRUE(cache.Subscriptions("p9")) << "an unlisted provider keeps its set";

  // A match after trimming removes p1 from the list and drops its subscription set.
  r = cache.RemoveProviderFromUserCache(" p1 ");
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_FALSE(cache.Subscriptions("p1"));
  EXPECT_EQ(cache.ProvidersByUser()->Data, R"({"providers":[{"provider_id":"p2"}]})");

  EXPECT_EQ(cache.RemoveProviderFromUserCache(" ").error().message(), "provider_id is empty");
}

TEST_F(CacheServiceTest, RemoveWithoutStoredListDropsSet) {
  auto cache = make();
  cache.LoadFor("a@b.c");
  cache.SetSubscriptionList("p1", {entry("u1")}, 1);
  // With no provider list stored, removal reports false but still drops the set.
  auto r = cache.RemoveProviderFromUserCache("p1");
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_FALSE(cache.Subscriptions("p1"));
}

TEST_F(CacheServiceTest, NewListKeepsBodiesOfListedUrlsOnly) {
  auto cache = make();
  cache.LoadFor("a@b.c");
  cache.SetSubscriptionList("p1", {entry("u1"), entry("u2")}, 0);
  cache.SetSubscriptionProfile("p1", "u1", "one", {});
  cache.SetSubscriptionProfile("p1", "u2", "two", {});
  // Profile bodies are stamped with the clock time when stored. The clock then moves 100 seconds
  // before the new list is set.
  const int64_t bodyTime = clock->UnixNow();
  clock->Advance(std::chrono::seconds(100));
  // Replacing the list keeps bodies only for URLs that are still listed. u2 keeps its old fetch
  // time, u1 is dropped, and the set's own fetch time becomes the new list's time.
  cache.SetSubscriptionList("p1", {entry("u2"), entry("u3")}, 5);

  auto set = cache.Subscriptions("p1");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->Autoupdate, 5);
  EXPECT_EQ(set->FetchedAt, bodyTime + 100);
  EXPECT_FALSE(set->Profiles.contains("u1"));
  ASSERT_TRUE(set->Profiles.contains("u2"));
  EXPECT_EQ(set->Profiles["u2"].FetchedAt, bodyTime);
}

TEST_F(CacheServiceTest, BodyStoreAloneCreatesSetAndIntervalDefaultsToOne) {
  auto cache = make();
  cache.LoadFor("a@b.c");
  // Storing a body with no list creates an empty set with fetch time 0 and interval 1.
  cache.SetSubscriptionProfile("p1", "u1", "one", {});
  auto set = cache.Subscriptions("p1");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->FetchedAt, 0);
  EXPECT_EQ(set->Autoupdate, 1);
  EXPECT_TRUE(set->List.empty());
  // A non-positive interval such as -3 is stored as 1.
  cache.SetSubscriptionList("p1", {entry("u1")}, -3);
  EXPECT_EQ(cache.Subscriptions("p1")->Autoupdate, 1);
}

TEST_F(CacheServiceTest, ClearForgetsAndDeletesFile) {
  auto cache = make();
  cache.LoadFor("a@b.c");
  cache.SetProvidersByUser(R"({"providers":[]})");
  ASSERT_TRUE(std::filesystem::exists(storage::DataPath("cache.enc")));
  // Clear removes the file and forgets the email and all records. A second call on the now missing
  // file logs no failure.
  cache.Clear();
  EXPECT_FALSE(std::filesystem::exists(storage::DataPath("cache.enc")));
  EXPECT_FALSE(cache.ProvidersByUser());
  EXPECT_EQ(cache.Email(), "");
  cache.Clear();  // a missing file is no error
  EXPECT_FALSE(hasEvent(log, "clear_failed"));
}

TEST_F(CacheServiceTest, FailedSaveIsLoggedAndMemoryStaysChanged) {
  // A directory where the file should be makes every write fail.
  std::filesystem::create_directories(storage::DataPath("cache.enc") + "/blocked");
  auto cache = make();
  cache.LoadFor("a@b.c");
  // The failed save is logged, but the in-memory change is kept.
  cache.SetProvidersByUser(R"({"providers":[]})");
  EXPECT_TRUE(hasEvent(log, "persist_failed"));
  EXPECT_TRUE(cache.ProvidersByUser());
}

TEST(CacheStaleness, ProfileIsStale) {
  const int64_t now = 1'700'000'000;
  struct Case {
    int64_t fetchedAt;
    int64_t hours;
    bool stale;
  };
  // A profile is stale once more than hours×3600 seconds have passed, so now-3600 at 1 hour is
  // fresh but now-3601 is stale. Zero or negative hours act as 1, and fetch times of 0 or -5 count
  // as stale. A future fetch time is fresh, and INT64_MAX hours still gives fresh.
  const Case cases[] = {
      {0, 24, true},
      {-5, 24, true},
      {now - 3600, 1, false},
      {now - 3601, 1, true},
      {now - 3601, 0, true},
      {now - 3600, -2, false},
      {now - 86400, 24, false},
      {now - 86401, 24, true},
      {now + 999, 1, false},  // clock set back
      {now - 10, INT64_MAX, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProfileIsStale(c.fetchedAt, c.hours, now), c.stale) << c.fetchedAt << " " << c.hours;
  }
}

TEST(CacheStaleness, ExtractAutoupdate) {
  struct Case {
    std::string json;
    std::string id;
    int64_t hours;
  };
  // Hours come from the first entry whose id matches exactly. A missing, non-positive or
  // non-integer value, an unmatched id or unparsable JSON each gives 1.
  const Case cases[] = {
      {R"({"providers":[{"provider_id":"p","autoupdate":6}]})", "p", 6},
      {R"({"providers":[{"provider_id":"p","autoupdate":0}]})", "p", 1},
      {R"({"providers":[{"provider_id":"p","autoupdate":-4}]})", "p", 1},
      {R"({"providers":[{"provider_id":"q","autoupdate":6}]})", "p", 1},
      {R"({"providers":[{"provider_id":"p","autoupdate":"6"}]})", "p", 1},
      {R"({"providers":[{"provider_id":"P","autoupdate":6}]})", "p", 1},
      {R"(not json)", "p", 1},
      {R"({"providers":[{"provider_id":"p","autoupdate":2},{"provider_id":"p","autoupdate":9}]})", "p", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractAutoupdate(c.json, c.id), c.hours) << c.json;
}

TEST_F(CacheServiceTest, ListProvidersAutoupdateNeedsTheWholeShape) {
  auto cache = make();
  cache.LoadFor("a@b.c");
  // An empty list comes back until providers are stored.
  EXPECT_TRUE(cache.ListProvidersAutoupdate().empty());
  cache.SetProvidersByUser(R"({"providers":[{"provider_id":"a","autoupdate":2},{"provider_id":"b"}]})");
  // A provider without autoupdate reads as 0 here, unlike ExtractAutoupdate's default of 1.
  auto list = cache.ListProvidersAutoupdate();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].ProviderID, "a");
  EXPECT_EQ(list[1].Autoupdate, 0);
  // One non-integer autoupdate makes the whole list come back empty.
  cache.SetProvidersByUser(
      R"({"providers":[{"provider_id":"a","autoupdate":2},{"provider_id":"b","autoupdate":1.5}]})");
  EXPECT_TRUE(cache.ListProvidersAutoupdate().empty());
}

}  // namespace
}  // namespace orvo::cache
