// The pieces every subscription test wires together, as the application
// does: the loopback test backend found by the endpoint probe, a user signed
// in through the e-mail code exchange, a providers' subscription server, the
// response cache in a private data directory, and the api services over one
// Deps-built client.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "api/client.h"
#include "api/deps.h"
#include "api/probe.h"
#include "api/providers.h"
#include "api/subscriptions_service.h"
#include "auth/auth_service.h"
#include "cache/cache_service.h"
#include "core/build_settings.h"
#include "fakes/fake_clock.h"
#include "fixtures/backend/test_backend.h"
#include "i18n/locale_service.h"
#include "storage/storage.h"
#include "support/subscription_server.h"
#include "support/temp_data_dir.h"

namespace orvo::testsupport {

struct BackendFixture {
  BackendFixture() {
    if (auto s = backend.Start(); !s) throw std::runtime_error(s.error().message());
    locale->SetInitial("en");
    BuildSettings bs = GetBuildSettings();
    bs.backendURLs = {backend.BaseURL()};
    SetBuildSettingsForTesting(bs);

    api::TextFunc lang = [l = locale] { return l->Get(); };
    auth = std::make_shared<auth::AuthService>(lang, nullptr, log);
    // The probe asks the session for its token and the session asks the probe
    // for the base URL: one side holds the other weakly.
    std::weak_ptr<auth::AuthService> weakAuth = auth;
    probe = std::make_shared<api::ProbeService>(
        auth->GetHwid(),
        [weakAuth] {
          auto a = weakAuth.lock();
          return a ? a->Token() : std::string();
        },
        lang);
    if (probe->Probe(log).empty()) throw std::runtime_error("probe found no backend");
    auth->SetBaseURLResolver(probe);
    signIn(kEmail);
    cache->LoadFor(auth->Email());

    api::Deps deps{auth, lang, probe, nullptr, std::nullopt, nullptr};
    client = std::make_shared<api::Client>(deps.NewClient());
    api::BaseURLFunc base = [deps] { return deps.ResolveBaseURL(); };
    providers = std::make_shared<api::ProvidersService>(client, base, cache);
    providersAPI = std::make_shared<api::ProvidersClient>(client, base);
    subs = std::make_shared<api::SubscriptionsService>(providersAPI, auth, locale, cache, clock);
  }
  ~BackendFixture() { SetBuildSettingsForTesting(saved); }

  void signIn(const std::string& email) {
    if (!auth->SendCode(email)) throw std::runtime_error("send-code failed");
    auto code = backend.LastCode(email);
    if (!code || !auth->CheckCode(email, *code) || !auth->IsAuthenticated()) {
      throw std::runtime_error("sign-in failed");
    }
  }

  static constexpr const char* kEmail = "user@example.com";

  BuildSettings saved = GetBuildSettings();
  orvo::test::TempDataDir dir;
  applog::AppLogger log = applog::AppLogger::New();
  std::shared_ptr<orvo::test::FakeClock> clock = std::make_shared<orvo::test::FakeClock>(1'700'000'000);
  fixtures::TestBackend backend;
  SubscriptionServer server;
  std::shared_ptr<i18n::LocaleService> locale = i18n::LocaleService::NewLocaleService();
  std::shared_ptr<auth::AuthService> auth;
  std::shared_ptr<api::ProbeService> probe;
  std::shared_ptr<cache::CacheService> cache =
      std::make_shared<cache::CacheService>(storage::DataPath("cache.enc"), log, clock);
  std::shared_ptr<api::Client> client;
  std::shared_ptr<api::ProvidersService> providers;
  std::shared_ptr<api::ProvidersClient> providersAPI;
  std::shared_ptr<api::SubscriptionsService> subs;
};

}  // namespace orvo::testsupport
