#include <thread>

#include <gtest/gtest.h>

#include "api/backend_fixture.h"
#include "api/subscriptions_service.h"

namespace orvo::api {
namespace {

using orvo::testsupport::XrayConfigs;

class SubscriptionsConcurrencyTest : public ::testing::Test, protected orvo::testsupport::BackendFixture {};

// The page's forced reload and the auto-updater's refresh of one provider at
// the same time: each works on its own copy, the cache locks every store, and
// the record on disk stays whole and readable.
TEST_F(SubscriptionsConcurrencyTest, GetAndRefreshOfOneProviderNeverCorruptTheCache) {
  backend.SetStoreProviders(json::array({{{"provider_id", "p1"}, {"autoupdate", 1}}}));
  backend.SetProviderSubscriptions("p1", json::array({{{"url", server.URL("/a")}, {"header", "A"}},
                                                      {{"url", server.URL("/b")}, {"header", "B"}}}));
  backend.AddUserProvider(kEmail, "p1");
  server.Set("/a", XrayConfigs("A", 20));
  server.Set("/b", XrayConfigs("B", 30));
  ASSERT_TRUE(providers->Get(log, "user", false));

  for (int round = 0; round < 10; ++round) {
    clock->Advance(std::chrono::hours(2));  // every body is stale for the refresh
    std::thread ui([&] {
      auto r = subs->Get("p1", round % 2 == 0, log);
      EXPECT_TRUE(r.Result.Success);
      EXPECT_EQ(r.Profiles.size(), 50u);
    });
    std::thread updater([&] { subs->RefreshStaleProfiles("p1", 1, log); });
    ui.join();
    updater.join();
  }

  cache::CacheService reread(storage::DataPath("cache.enc"), {}, clock);
  reread.LoadFor(kEmail);
  auto set = reread.Subscriptions("p1");
  ASSERT_TRUE(set);
  ASSERT_EQ(set->List.size(), 2u);
  ASSERT_EQ(set->Profiles.size(), 2u);
  EXPECT_EQ(set->Profiles[server.URL("/a")].Body, XrayConfigs("A", 20));
  EXPECT_EQ(set->Profiles[server.URL("/b")].Body, XrayConfigs("B", 30));
  EXPECT_TRUE(reread.ProvidersByUser());
}

}  // namespace
}  // namespace orvo::api
