/*
 * Tests the subscriptions service, which turns a provider's subscription list into parsed
 * profiles, using the fake backend and a fake subscription server. Get serves the list and bodies
 * from the cache unless forced. A forced Get goes to the network and falls back to cached entries
 * and bodies when that fails, logging each fallback. RefreshStaleProfiles refetches only bodies
 * older than the given interval or missing from the cache. A shrinking list drops cached bodies,
 * and unparsable bodies are skipped while profile indices stay dense. The JSON encoders keep a
 * fixed key order and tell a null subscriptions field from an empty array.
 */
#include "api/subscriptions_service.h"

#include <gtest/gtest.h>

#include "api/backend_fixture.h"
#include "support/log_messages.h"

namespace orvo::api {
namespace {

using orvo::testsupport::HasLogEvent;
using orvo::testsupport::XrayConfigs;

class SubscriptionsServiceTest : public ::testing::Test, protected orvo::testsupport::BackendFixture {
 protected:
  // A provider "p1" listing the subscription server's paths, added for the user.
  void provide(const std::string& id, const std::vector<std::string>& paths, int autoupdate = 2) {
    // Lists one subscription per path with headers H0, H1 and so on. Only the first entry gets
    // tariff_id "t0", the rest get null. The provider is then added for kEmail so the backend
    // serves its list.
    backend.SetStoreProviders(
        json::array({{{"provider_id", id}, {"name", "Provider"}, {"autoupdate", autoupdate}}}));
    json entries = json::array();
    for (size_t i = 0; i < paths.size(); ++i) {
      entries.push_back({{"url", server.URL(paths[i])},
                         {"header", "H" + std::to_string(i)},
                         {"tariff_id", i == 0 ? json("t0") : json(nullptr)}});
    }
    backend.SetProviderSubscriptions(id, entries);
    backend.AddUserProvider(kEmail, id);
  }
  // Counts every request the backend has seen, used to prove that a cached call made none.
  size_t backendCalls() { return backend.Requests().size(); }
};

TEST_F(SubscriptionsServiceTest, CacheFirstEndToEnd) {
  provide("p1", {"/a", "/b"}, 6);
  server.Set("/a", XrayConfigs("A", 2), "Alpha");
  server.Set("/b", XrayConfigs("B", 3));
  // The provider list is loaded first so that its autoupdate of 6 is in the cache, where Get picks
  // it up for the subscription set.
  ASSERT_TRUE(providers->Get(log, "user", false));

  auto first = subs->Get("p1", false, log);
  ASSERT_TRUE(first.Result.Success) << first.Err.message();
  ASSERT_EQ(first.Result.Subscriptions->size(), 2u);
  // XrayConfigs with 2 and 3 entries gives 2 + 3 = 5 profiles, each body fetched exactly once.
  EXPECT_EQ(first.Profiles.size(), 5u);
  EXPECT_EQ(server.Hits("/a"), 1);
  EXPECT_EQ(server.Hits("/b"), 1);
  auto set = cache->Subscriptions("p1");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->Autoupdate, 6) << "the interval comes from the cached provider list";
  EXPECT_EQ(set->Profiles.size(), 2u);

  const auto subJSON = subscriptionToJSON((*first.Result.Subscriptions)[0]);
  std::vector<std::string> keys;
  for (const auto& [k, v] : subJSON.items()) keys.push_back(k);
  // The keys are collected by iterating items(), so this checks the encoder's fixed member order,
  // not just the set of keys.
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "header", "tariff_id", "title", "meta", "servers"}));
  EXPECT_EQ(subJSON["tariff_id"], "t0");
  EXPECT_EQ(subJSON["title"], "Alpha");
  // The second entry had tariff_id null in the list, which becomes an empty string.
  EXPECT_EQ((*first.Result.Subscriptions)[1].TariffID, "");

  // The second plain request makes no network call at all.
  const size_t calls = backendCalls();
  const int hits = server.TotalHits();
  auto second = subs->Get("p1", false, log);
  ASSERT_TRUE(providers->Get(log, "user", false));
  EXPECT_EQ(backendCalls(), calls);
  EXPECT_EQ(server.TotalHits(), hits);
  // The encoded results are equal, so the cache-only path reproduces the first answer exactly.
  EXPECT_EQ(getSubscriptionsResultToJSON(second.Result), getSubscriptionsResultToJSON(first.Result));

  // Forced while everything is down: the cached list and bodies are served.
  backend.SetFailure(fixtures::Failure::Down);
  server.Down();
  // Forced with both backend and server down: success with no error, the 5 cached profiles, and
  // each of the four fallback events below logged.
  auto forced = subs->Get("p1", true, log);
  ASSERT_TRUE(forced.Result.Success);
  EXPECT_TRUE(forced.Err.empty());
  EXPECT_EQ(forced.Profiles.size(), 5u);
  for (const char* event : {"entries_failed", "stale_entries", "profile_failed", "stale_profile"}) {
    EXPECT_TRUE(HasLogEvent(log, "subscriptions", event)) << event;
  }
  // The forced provider list also falls back to its cached copy and logs stale_cache.
  auto list = providers->Get(log, "user", true);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->Success);
  EXPECT_TRUE(HasLogEvent(log, "providers", "stale_cache"));
}

TEST_F(SubscriptionsServiceTest, ListWithoutUrlDropsItsBody) {
  provide("p1", {"/a", "/b"});
  server.Set("/a", XrayConfigs("A", 1));
  server.Set("/b", XrayConfigs("B", 1));
  ASSERT_TRUE(subs->Get("p1", false, log).Result.Success);
  // Deleting /a through the provider API shrinks the backend list; the next forced Get must drop
  // /a's cached body as well.
  auto del =
      providersAPI->Call("p1", "api_delete_subscription", json{{"subscription", server.URL("/a")}}, {}, log);
  ASSERT_TRUE(del && del->Success);

  auto after = subs->Get("p1", true, log);
  ASSERT_EQ(after.Result.Subscriptions->size(), 1u);
  EXPECT_EQ((*after.Result.Subscriptions)[0].Source, server.URL("/b"));
  // The remaining profile from /b is renumbered from 0.
  EXPECT_EQ(after.Profiles.at(0).Index, 0);
  auto set = cache->Subscriptions("p1");
  EXPECT_FALSE(set->Profiles.contains(server.URL("/a")));
  EXPECT_TRUE(set->Profiles.contains(server.URL("/b")));
}

TEST_F(SubscriptionsServiceTest, PlainRequestSkipsBodiesMissingFromCache) {
  provide("p1", {"/a", "/b"});
  server.Set("/a", XrayConfigs("A", 1));
  server.Set("/b", XrayConfigs("B", 1));
  ASSERT_TRUE(subs->Get("p1", false, log).Result.Success);
  // A list stored again with a new URL: its body is not cached yet.
  auto set = cache->Subscriptions("p1");
  // Appending /c to the cached list and storing it again leaves /c with no cached body.
  set->List.push_back({server.URL("/c"), "C", std::nullopt});
  cache->SetSubscriptionList("p1", set->List, 1);
  server.Set("/c", XrayConfigs("C", 1));

  // A plain Get serves only the two cached bodies, never fetches /c, and logs cache_miss.
  auto plain = subs->Get("p1", false, log);
  EXPECT_EQ(plain.Result.Subscriptions->size(), 2u);
  EXPECT_EQ(server.Hits("/c"), 0);
  EXPECT_TRUE(HasLogEvent(log, "subscriptions", "cache_miss"));
}

TEST_F(SubscriptionsServiceTest, RefreshFetchesOnlyBodiesOlderThanInterval) {
  provide("p1", {"/a", "/b", "/c"});
  for (const char* p : {"/a", "/b", "/c"}) server.Set(p, XrayConfigs(p, 1));
  ASSERT_TRUE(subs->Get("p1", false, log).Result.Success);  // all three fetched at T0
  clock->Advance(std::chrono::hours(12));
  cache->SetSubscriptionProfile("p1", server.URL("/b"), XrayConfigs("/b", 1), {});  // b at T0+12h
  auto set = cache->Subscriptions("p1");
  set->Profiles.erase(server.URL("/c"));
  // Storing the shortened list drops /c's body, the same rule that ListWithoutUrlDropsItsBody
  // checks, so the full list stored next has /c without a body.
  cache->SetSubscriptionList("p1", {set->List[0], set->List[1]}, 24);  // c's body dropped...
  cache->SetSubscriptionList("p1", set->List, 24);                     // ...and c listed again
  clock->Advance(std::chrono::hours(12) + std::chrono::seconds(1));    // a is 24h+1s old, b 12h

  // With a 24-hour interval, a (24h+1s old) and the missing c are fetched and b (12h old) is not;
  // true reports that something was refreshed.
  EXPECT_TRUE(subs->RefreshStaleProfiles("p1", 24, log));
  EXPECT_EQ(server.Hits("/a"), 2);
  EXPECT_EQ(server.Hits("/b"), 1);
  EXPECT_EQ(server.Hits("/c"), 2) << "a body missing from the cache is fetched";
  EXPECT_TRUE(HasLogEvent(log, "autoupdate", "profile_refreshed"));

  // A second pass finds nothing stale and returns false, and so does a provider with no cached
  // set.
  EXPECT_FALSE(subs->RefreshStaleProfiles("p1", 24, log)) << "everything is fresh now";
  EXPECT_FALSE(subs->RefreshStaleProfiles("unknown", 24, log));
}

TEST_F(SubscriptionsServiceTest, UnparsableBodyIsSkippedAndIndicesStayDense) {
  provide("p1", {"/a", "/bad", "/c"});
  server.Set("/a", XrayConfigs("A", 2));
  // This body is valid JSON but is expected to yield no profile, so its subscription is dropped
  // from the result.
  server.Set("/bad", R"([{"outbounds":[{"protocol":"freedom"}]}])");
  server.Set("/c", XrayConfigs("C", 3));
  auto r = subs->Get("p1", false, log);
  ASSERT_TRUE(r.Result.Success);
  ASSERT_EQ(r.Result.Subscriptions->size(), 2u);
  EXPECT_EQ((*r.Result.Subscriptions)[1].Source, server.URL("/c"));
  ASSERT_EQ(r.Profiles.size(), 5u);
  // Indices run 0 to 4 over the kept bodies: A's 2 profiles take 0 and 1, so C's first server gets
  // 2.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(r.Profiles[i].Index, i);
    EXPECT_EQ(r.Profiles[i].ProviderID, "p1");
  }
  EXPECT_EQ((*r.Result.Subscriptions)[1].Servers.front().Index, 2);
  EXPECT_TRUE(HasLogEvent(log, "subscriptions", "parse_failed"));
}

TEST_F(SubscriptionsServiceTest, FailuresWithoutCache) {
  // A provider the user never added: the backend refuses.
  auto refused = subs->Get("nope", false, log);
  EXPECT_FALSE(refused.Result.Success);
  EXPECT_TRUE(refused.Err.empty());
  EXPECT_EQ(refused.Result.Msg, locale->T("common.something_wrong"));
  EXPECT_EQ(getSubscriptionsResultToJSON(refused.Result)["subscriptions"], ordered_json::array());

  backend.SetFailure(fixtures::Failure::Down);
  // Transport failure: Err is set, the message is fetch_failed, and subscriptions encodes as null
  // rather than an empty array.
  auto down = subs->Get("p1", false, log);
  EXPECT_FALSE(down.Result.Success);
  EXPECT_FALSE(down.Err.empty());
  EXPECT_EQ(down.Result.Msg, locale->T("subscriptions.fetch_failed"));
  EXPECT_TRUE(getSubscriptionsResultToJSON(down.Result)["subscriptions"].is_null());
  EXPECT_FALSE(providers->Get(log, "user", true)) << "no cached list to fall back on";
}

TEST_F(SubscriptionsServiceTest, EmptyListClearsCachedBodies) {
  provide("p1", {"/a"});
  server.Set("/a", XrayConfigs("A", 1));
  ASSERT_TRUE(subs->Get("p1", false, log).Result.Success);
  auto del =
      providersAPI->Call("p1", "api_delete_subscription", json{{"subscription", server.URL("/a")}}, {}, log);
  ASSERT_TRUE(del && del->Success);
  // An empty list after deletion still succeeds with an empty array, logs no_entries and clears
  // every cached body.
  auto r = subs->Get("p1", true, log);
  ASSERT_TRUE(r.Result.Success);
  EXPECT_EQ(getSubscriptionsResultToJSON(r.Result).dump(), R"({"success":true,"subscriptions":[]})");
  EXPECT_TRUE(HasLogEvent(log, "subscriptions", "no_entries"));
  EXPECT_TRUE(cache->Subscriptions("p1")->Profiles.empty());
}

TEST(SubscriptionJSON, BodyWithoutServersHasNullServers) {
  // With no servers, servers encodes as null and meta is written with zeroed fields in a fixed
  // order.
  Subscription s{"https://x/1", "H", "", "T", {}, {}};
  EXPECT_EQ(
      subscriptionToJSON(s).dump(),
      R"({"source":"https://x/1","header":"H","tariff_id":"","title":"T","meta":{"title":"","announce":"",)"
      R"("uploadBytes":0,"downloadBytes":0,"totalBytes":0,"expireAt":0},"servers":null})");
}

}  // namespace
}  // namespace orvo::api
