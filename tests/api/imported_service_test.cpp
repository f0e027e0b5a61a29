/*
 * Tests ImportedService against a local subscription server, a fake clock and a private data
 * directory. Links on one host collect into a single "imported:<host>" provider, and its profiles
 * are numbered across all of its keys. A plain Get serves stored bodies. A forced Get downloads
 * again but falls back to the stored body. Refresh downloads only keys over an hour old, and a
 * refused link leaves the store empty.
 */
#include "api/imported_service.h"

#include <gtest/gtest.h>

#include "auth/auth_service.h"
#include "fakes/fake_clock.h"
#include "support/log_messages.h"
#include "support/subscription_server.h"
#include "support/temp_data_dir.h"

namespace orvo::api {
namespace {

using orvo::test::FakeClock;
using orvo::testsupport::HasLogEvent;
using orvo::testsupport::LogEvents;
using orvo::testsupport::SubscriptionServer;
using orvo::testsupport::XrayConfigs;

class ImportedServiceTest : public ::testing::Test {
 protected:
  // The constructor body runs after every member is built, so log, clock and locale are ready
  // here. The data directory, declared first, exists before the store.
  ImportedServiceTest() {
    locale->SetInitial("en");
    store = imported::NewStore(log, clock);
    // Imported keys need no session: only the device id of the authentication service.
    auto auth = std::make_shared<auth::AuthService>([l = locale] { return l->Get(); }, nullptr, log);
    svc = std::make_unique<ImportedService>(store, auth, locale, clock);
  }

  orvo::test::TempDataDir dir;
  applog::AppLogger log = applog::AppLogger::New();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(1'700'000'000);
  std::shared_ptr<i18n::LocaleService> locale = i18n::LocaleService::NewLocaleService();
  std::shared_ptr<imported::Store> store;
  std::unique_ptr<ImportedService> svc;
  SubscriptionServer subs;
};

TEST_F(ImportedServiceTest, TwoLinksOfOneHostNumberProfilesAcrossBoth) {
  subs.Set("/a", XrayConfigs("A", 2), "Alpha",
           "base64:"
           "SGVsbG8=");  // "Hello"
  subs.Set("/b", XrayConfigs("B", 3));
  auto r1 = svc->Import(subs.URL("/a"), log);
  ASSERT_TRUE(r1.Success) << r1.Msg;
  EXPECT_EQ(r1.Msg, locale->T("import.imported"));
  EXPECT_EQ(r1.Data, json({{"provider_id", "imported:127.0.0.1"}}));
  // Spaces around the link are trimmed before importing.
  ASSERT_TRUE(svc->Import("  " + subs.URL("/b") + "  ", log).Success);
  // The log redacts the address itself.
  EXPECT_EQ(LogEvents(log, "imported", "key_imported").back(), "provider_id=imported:[redacted] servers=3");

  // The provider's name is the host, and the announce text comes from the first key's header
  // value.
  auto providers = svc->Providers();
  ASSERT_EQ(providers.size(), 1u);
  EXPECT_EQ(importedProviderToJSON(providers[0]).dump(),
            R"({"provider_id":"imported:127.0.0.1","name":"127.0.0.1","imported":true,"announce":"Hello"})");

  // If the hit count is unchanged, no download happened.
  const int before = subs.TotalHits();
  auto [result, profiles] = svc->Get("imported:127.0.0.1", false, log);
  EXPECT_EQ(subs.TotalHits(), before) << "a plain Get serves stored bodies";
  ASSERT_TRUE(result.Success);
  ASSERT_EQ(result.Subscriptions->size(), 2u);
  EXPECT_EQ((*result.Subscriptions)[0].Header, "Alpha");
  EXPECT_EQ((*result.Subscriptions)[1].Header, "127.0.0.1") << "no title: the host";
  // 2 + 3 = 5 profiles, numbered 0 to 4.
  ASSERT_EQ(profiles.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(profiles[i].Index, i);
    EXPECT_EQ(profiles[i].ProviderID, "imported:127.0.0.1");
  }
  EXPECT_EQ((*result.Subscriptions)[1].Servers[0].Index, 2);
  EXPECT_EQ((*result.Subscriptions)[1].Servers[0].Name, "B 0");
}

// Each refusal returns a localized message. The table covers a blank link, an upper-case scheme, a
// non-HTTP scheme, a missing host, a missing path, a plain list of links and a config with only a
// freedom outbound.
TEST_F(ImportedServiceTest, RefusedLinksLeaveStoreUnchanged) {
  subs.Set("/list", "vless://abc@1.2.3.4:443#x\nvless://def@1.2.3.5:443#y");
  subs.Set("/empty", R"([{"outbounds":[{"protocol":"freedom"}]}])");
  struct Case {
    std::string link;
    std::string key;
    std::string event;  // logged by the refusal, if any
  };
  const Case cases[] = {
      {"   ", "import.enter_link", ""},
      {"HTTP" + subs.URL("/list").substr(4), "import.key_load_failed", ""},
      {"ftp://127.0.0.1/x", "import.key_load_failed", ""},
      {"http:///nohost", "import.key_load_failed", ""},
      {subs.URL("/missing"), "import.key_load_failed", "fetch_failed"},
      {subs.URL("/list"), "import.key_load_failed", "not_json"},
      // No usable server: refused, as such a key could never connect.
      {subs.URL("/empty"), "import.key_load_failed", "parse_failed"},
  };
  for (const auto& c : cases) {
    auto r = svc->Import(c.link, log);
    EXPECT_FALSE(r.Success) << c.link;
    EXPECT_EQ(r.Msg, locale->T(c.key)) << c.link;
    if (!c.event.empty()) {
      EXPECT_TRUE(HasLogEvent(log, "imported", c.event)) << c.link;
    }
  }
  // Only the lower-case case fetches /list, so exactly one hit proves the "HTTP" variant was never
  // requested.
  EXPECT_EQ(subs.Hits("/list"), 1) << "an upper-case scheme is refused before any request";
  EXPECT_TRUE(store->List().empty());
}

// Refresh returns true only when it actually downloaded something. Just after import the key is
// fresh, so nothing is requested. After 61 minutes it is stale.
TEST_F(ImportedServiceTest, RefreshDownloadsOnlyKeysOlderThanAnHour) {
  subs.Set("/k", XrayConfigs("K", 1));
  ASSERT_TRUE(svc->Import(subs.URL("/k"), log).Success);
  EXPECT_FALSE(svc->RefreshStaleProfiles("imported:127.0.0.1", log));
  EXPECT_EQ(subs.Hits("/k"), 1);

  clock->Advance(std::chrono::minutes(61));
  subs.Set("/k", XrayConfigs("K2", 2), "Renamed");
  EXPECT_TRUE(svc->RefreshStaleProfiles("imported:127.0.0.1", log));
  EXPECT_EQ(subs.Hits("/k"), 2);
  auto key = store->Get("imported:127.0.0.1")->Keys.at(0);
  EXPECT_EQ(key.Header, "Renamed");
  // The key's fetch time becomes the fake clock's current time.
  EXPECT_EQ(key.FetchedAt, clock->UnixNow());

  // A failed download does not count and keeps the stored body.
  clock->Advance(std::chrono::minutes(61));
  subs.Fail("/k");
  // A failed download returns false and keeps the body from the earlier refresh.
  EXPECT_FALSE(svc->RefreshStaleProfiles("imported:127.0.0.1", log));
  EXPECT_EQ(store->Get("imported:127.0.0.1")->Keys.at(0).Body, XrayConfigs("K2", 2));
  // An unknown provider id refreshes nothing.
  EXPECT_FALSE(svc->RefreshStaleProfiles("imported:none", log));
}

// With the server down, a forced Get serves the stored body and logs stale_profile. An unknown
// provider still succeeds, with an empty list.
TEST_F(ImportedServiceTest, ForcedGetServesStoredBodyWhenServerIsDown) {
  subs.Set("/k", XrayConfigs("K", 2));
  ASSERT_TRUE(svc->Import(subs.URL("/k"), log).Success);
  subs.Down();
  auto [result, profiles] = svc->Get("imported:127.0.0.1", true, log);
  ASSERT_TRUE(result.Success);
  EXPECT_EQ(profiles.size(), 2u);
  EXPECT_TRUE(HasLogEvent(log, "imported", "stale_profile"));

  auto [none, noProfiles] = svc->Get("imported:unknown", true, log);
  EXPECT_TRUE(none.Success);
  EXPECT_EQ(getSubscriptionsResultToJSON(none).dump(), R"({"success":true,"subscriptions":[]})");
}

// A forced Get downloads the new four-server body and also writes it to the store.
TEST_F(ImportedServiceTest, ForcedGetStoresFreshBody) {
  subs.Set("/k", XrayConfigs("K", 1));
  ASSERT_TRUE(svc->Import(subs.URL("/k"), log).Success);
  subs.Set("/k", XrayConfigs("K", 4));
  auto [result, profiles] = svc->Get("imported:127.0.0.1", true, log);
  EXPECT_EQ(profiles.size(), 4u);
  EXPECT_EQ(store->Get("imported:127.0.0.1")->Keys[0].Body, XrayConfigs("K", 4));
}

}  // namespace
}  // namespace orvo::api
