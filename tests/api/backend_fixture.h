// The pieces every subscription test wires together: the loopback test
// backend with a signed-in user, a providers' subscription server, the
// response cache in a private data directory, and the api services.
#pragma once

#include <memory>
#include <string>

#include "api/client.h"
#include "api/providers.h"
#include "api/subscriptions_service.h"
#include "cache/cache_service.h"
#include "fakes/fake_clock.h"
#include "fixtures/backend/test_backend.h"
#include "i18n/locale_service.h"
#include "storage/storage.h"
#include "support/subscription_server.h"
#include "support/temp_data_dir.h"

namespace orvo::testsupport {

struct deviceIDOnly final : contracts::AuthProvider {
  std::string token;
  std::string GetHwid() const override { return "hwid-1"; }
  std::string Token() const override { return token; }
};

struct BackendFixture {
  BackendFixture() {
    if (auto s = backend.Start(); !s) throw std::runtime_error(s.error().message());
    locale->SetInitial("en");
    auth->token = backend.IssueToken(kEmail);
    cache->LoadFor(kEmail);
    auto tokenFn = [a = auth] { return a->Token(); };
    auto langFn = [l = locale] { return l->Get(); };
    client =
        std::make_shared<api::Client>(http::SharedTransport(), auth->GetHwid(), tokenFn, langFn, nullptr);
    api::BaseURLFunc base = [this] { return backend.BaseURL(); };
    providers = std::make_shared<api::ProvidersService>(client, base, cache);
    providersAPI = std::make_shared<api::ProvidersClient>(client, base);
    subs = std::make_shared<api::SubscriptionsService>(providersAPI, auth, locale, cache, clock);
  }

  static constexpr const char* kEmail = "user@example.com";

  orvo::test::TempDataDir dir;
  applog::AppLogger log = applog::AppLogger::New();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(1'700'000'000);
  fixtures::TestBackend backend;
  SubscriptionServer server;
  std::shared_ptr<deviceIDOnly> auth = std::make_shared<deviceIDOnly>();
  std::shared_ptr<i18n::LocaleService> locale = i18n::LocaleService::NewLocaleService();
  std::shared_ptr<cache::CacheService> cache =
      std::make_shared<cache::CacheService>(storage::DataPath("cache.enc"), log, clock);
  std::shared_ptr<api::Client> client;
  std::shared_ptr<api::ProvidersService> providers;
  std::shared_ptr<api::ProvidersClient> providersAPI;
  std::shared_ptr<api::SubscriptionsService> subs;
};

}  // namespace orvo::testsupport
