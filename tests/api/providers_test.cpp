/*
 * Tests the provider list fetcher and the provider API call wrapper against the fake backend from
 * BackendFixture. The "user" list is cached and reused until a request is forced. A refusal falls
 * back to the cached list and carries the server's message, and only data holding a "providers"
 * array is cached. The "store" list never reads or writes the cache. Call wraps each request as
 * provider_id, api and payload, runs the caller's decoder on the data and hands back the raw data
 * when decoding fails.
 */
#include "api/providers.h"

#include <gtest/gtest.h>

#include "api/backend_fixture.h"
#include "support/log_messages.h"

namespace orvo::api {
namespace {

using orvo::testsupport::HasLogEvent;

class ProvidersTest : public ::testing::Test, protected orvo::testsupport::BackendFixture {
 protected:
  ProvidersTest() {
    // Every test starts with one store provider "p1" whose autoupdate is 3, already added for
    // kEmail, so a "user" request has something to return and to cache.
    backend.SetStoreProviders(json::array({{{"provider_id", "p1"}, {"autoupdate", 3}}}));
    backend.AddUserProvider(kEmail, "p1");
  }
};

TEST_F(ProvidersTest, UserListIsServedFromCacheUntilForced) {
  // An unforced first call must reach the backend exactly once and fill the cache, and the
  // autoupdate of 3 from the fixture must show up in ListProvidersAutoupdate.
  auto first = providers->Get(log, "user", false);
  ASSERT_TRUE(first && first->Success);
  EXPECT_EQ(backend.CountRequests("/api/client/v1/providers/get-by-user"), 1u);
  ASSERT_TRUE(cache->ProvidersByUser());
  EXPECT_EQ(cache->ListProvidersAutoupdate().at(0).Autoupdate, 3);

  // The second unforced call returns identical data with no new request, and logs cache_hit.
  auto second = providers->Get(log, "user", false);
  ASSERT_TRUE(second && second->Success);
  EXPECT_EQ(second->Data, first->Data);
  EXPECT_EQ(backend.CountRequests("/api/client/v1/providers/get-by-user"), 1u);
  EXPECT_TRUE(HasLogEvent(log, "providers", "cache_hit"));

  // Passing true forces a fetch past the cache, so the request count goes from 1 to 2.
  ASSERT_TRUE(providers->Get(log, "user", true));
  EXPECT_EQ(backend.CountRequests("/api/client/v1/providers/get-by-user"), 2u);
}

TEST_F(ProvidersTest, StoreListNeverTouchesCache) {
  auto r = providers->Get(log, "store", false);
  ASSERT_TRUE(r && r->Success);
  EXPECT_FALSE(cache->ProvidersByUser());
  // With the backend down the store list fails outright, which shows it has no cached copy to fall
  // back on.
  backend.SetFailure(fixtures::Failure::Down);
  EXPECT_FALSE(providers->Get(log, "store", false));
}

TEST_F(ProvidersTest, OnlyWellFormedUserListsAreCached) {
  // A successful reply whose data lacks "providers" is still handed to the caller unchanged, but
  // nothing is cached.
  backend.SetReply("/providers/get-by-user", 200, R"({"success":true,"data":{"items":[]}})");
  auto odd = providers->Get(log, "user", true);
  ASSERT_TRUE(odd && odd->Success);
  EXPECT_EQ(odd->Data, json({{"items", json::array()}}));
  EXPECT_FALSE(cache->ProvidersByUser());

  // Once the data holds a "providers" array it is cached, stored as the serialized data object
  // rather than the whole reply.
  backend.SetReply("/providers/get-by-user", 200, R"({"success":true,"data":{"providers":[]}})");
  ASSERT_TRUE(providers->Get(log, "user", true));
  ASSERT_TRUE(cache->ProvidersByUser());
  EXPECT_EQ(cache->ProvidersByUser()->Data, R"({"providers":[]})");
}

TEST_F(ProvidersTest, RefusalFallsBackToCachedListWithMessage) {
  ASSERT_TRUE(providers->Get(log, "user", false));
  // A 403 with success false after a cached load is reported as success with the cached data,
  // keeps the server's msg and logs it under stale_cache.
  backend.SetReply("/providers/get-by-user", 403, R"({"success":false,"msg":"blocked"})");
  auto r = providers->Get(log, "user", true);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Success);
  EXPECT_EQ(r->Msg, "blocked");
  EXPECT_TRUE(r->Data);
  EXPECT_EQ(orvo::testsupport::LogEvents(log, "providers", "stale_cache").back(), "blocked");

  // With the cache cleared the same refusal comes back as a failure with no data but the same
  // message.
  cache->Clear();
  auto bare = providers->Get(log, "user", true);
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->Success);
  EXPECT_EQ(bare->Msg, "blocked");
  EXPECT_FALSE(bare->Data);
}

TEST_F(ProvidersTest, CallSendsEmptyPayloadAndDecodesData) {
  std::vector<contracts::SubscriptionList> dest;
  auto decode = [&dest](const json& data) -> Status {
    if (!data.is_array()) return Fail("not a list");
    dest = data.get<std::vector<contracts::SubscriptionList>>();
    return Ok();
  };
  // A nullopt payload is sent as an empty JSON object in the request body.
  auto r = providersAPI->Call("p1", "api_get_subscriptions", std::nullopt, decode, log);
  ASSERT_TRUE(r && r->Success);
  auto reqs = backend.Requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(json::parse(reqs.back().body),
            json({{"provider_id", "p1"}, {"api", "api_get_subscriptions"}, {"payload", json::object()}}));

  struct Case {
    std::string reply;
    bool success;
    bool touched;
  };
  // Null data succeeds without calling into dest, a string fails decode so Success is false, an
  // array decodes into dest, and a reply with success false fails without decoding.
  const Case cases[] = {
      {R"({"success":true,"data":null})", true, false},
      {R"({"success":true,"data":"text"})", false, false},
      {R"({"success":true,"data":[{"url":"u","header":"h","tariff_id":null}]})", true, true},
      {R"({"success":false,"msg":"no"})", false, false},
  };
  for (const auto& c : cases) {
    // dest is reset to a sentinel before each case so that whether decode ran can be read from its
    // first URL.
    dest = {{"untouched", "", std::nullopt}};
    backend.SetReply("/provider/api", 200, c.reply);
    auto res = providersAPI->Call("p1", "api_get_subscriptions", json::object(), decode, log);
    ASSERT_TRUE(res) << c.reply;
    EXPECT_EQ(res->Success, c.success) << c.reply;
    EXPECT_EQ(dest.at(0).URL != "untouched", c.touched) << c.reply;
  }
  // Data that does not decode comes back raw.
  backend.SetReply("/provider/api", 200, R"({"success":true,"data":"text"})");
  // Even though decode rejects the string, the raw data comes back in Data and parse_failed is
  // logged.
  EXPECT_EQ(providersAPI->Call("p1", "x", std::nullopt, decode, log)->Data, json("text"));
  EXPECT_TRUE(HasLogEvent(log, "providers_api", "parse_failed"));

  backend.SetFailure(fixtures::Failure::Down);
  // A transport failure yields no result at all rather than one with Success false, and an empty
  // decoder is accepted.
  EXPECT_FALSE(providersAPI->Call("p1", "x", std::nullopt, {}, log));
  EXPECT_TRUE(HasLogEvent(log, "providers_api", "call_failed"));
}

TEST(ProvidersPayload, Valid) {
  struct Case {
    std::string raw;
    bool valid;
  };
  const Case cases[] = {
      {R"({"providers":[]})", true},
      {R"({"providers":[1,{}]})", true},
      {R"({"providers":null})", false},
      {R"({"items":[]})", false},
      {R"([])", false},
      {"oops", false},
  };
  // Only an object whose "providers" member is an array is valid; the array's elements aren't
  // checked, so [1,{}] passes while null, another key, a bare array or non-JSON fail.
  for (const auto& c : cases) EXPECT_EQ(providersPayloadValid(std::string_view(c.raw)), c.valid) << c.raw;
}

}  // namespace
}  // namespace orvo::api
