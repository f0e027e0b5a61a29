// Imported keys: subscription links a user adds without a backend provider.
// Downloads a key, accepts it only as a JSON engine configuration that
// parses into servers, files it under an imported provider named after the
// link's host, and serves those providers in the same shape as backend
// providers. No backend call is made here.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/parse_memo.h"
#include "api/subscriptions_types.h"
#include "applog/app_logger.h"
#include "contracts/contracts.h"
#include "core/clock.h"
#include "core/context.h"
#include "i18n/locale_service.h"
#include "imported/store.h"
#include "vpn/profiles.h"

namespace orvo::api {

struct ImportedProvider {
  std::string ProviderID;
  std::string Name;
  bool Imported = true;
  std::string Announce;  // omitted when empty
};
ordered_json importedProviderToJSON(const ImportedProvider& p);

class ImportedService {
 public:
  ImportedService(std::shared_ptr<imported::Store> store, std::shared_ptr<const contracts::AuthProvider> auth,
                  std::shared_ptr<const i18n::LocaleService> locale,
                  std::shared_ptr<const Clock> clock = DefaultClock());

  // Downloads end when ctx does (the application's network context).
  void SetBaseContext(Context ctx);

  contracts::APIResult Import(std::string_view link, const applog::AppLogger& log);
  std::pair<GetSubscriptionsResult, std::vector<vpn::ServerProfile>> Get(std::string_view providerID,
                                                                         bool force,
                                                                         const applog::AppLogger& log);
  std::vector<ImportedProvider> Providers() const;
  bool Has(std::string_view providerID) const;
  // Downloads the provider's keys older than an hour; true when any was.
  bool RefreshStaleProfiles(std::string_view providerID, const applog::AppLogger& log);

 private:
  LoadedBody loadKeyBody(const imported::Provider& provider, std::string_view link, bool force,
                         const applog::AppLogger& log);
  LoadedBody fetchKey(std::string_view providerID, std::string_view link, const applog::AppLogger& log);
  std::string t(std::string_view key) const;
  std::string lang() const;
  Context baseContext() const;

  std::shared_ptr<imported::Store> store_;
  std::shared_ptr<const contracts::AuthProvider> auth_;
  std::shared_ptr<const i18n::LocaleService> locale_;
  std::shared_ptr<const Clock> clock_;
  std::unique_ptr<parseMemo> memo_;
  mutable std::mutex mu_;  // guards baseCtx_
  Context baseCtx_ = Context::Background();
};

// The first non-empty decoded announcement among the keys, in order.
std::string importedAnnounce(const std::vector<imported::Key>& keys);
// Trimmed, non-empty and starting with "[" or "{".
bool isJSONBody(std::string_view body);

}  // namespace orvo::api
