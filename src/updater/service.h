// Background renewal of subscription bodies while a user is signed in: one
// check at start and every 10 minutes, each downloading again the bodies
// older than their provider's interval (imported keys: one hour), and
// telling the page which providers changed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/imported_service.h"
#include "api/subscriptions_service.h"
#include "applog/app_logger.h"
#include "cache/cache_service.h"
#include "core/context.h"
#include "core/ticker.h"
#include "imported/store.h"

namespace orvo::updater {

inline constexpr std::chrono::seconds kCheckInterval{600};

class Service {
 public:
  using Notify = std::function<void(const std::string& providerID)>;
  // Whether a user is signed in (a guest does not count).
  using SignedIn = std::function<bool()>;

  Service(std::shared_ptr<cache::CacheService> cache, SignedIn signedIn,
          std::shared_ptr<api::SubscriptionsService> subscriptions, std::shared_ptr<imported::Store> imported,
          std::shared_ptr<api::ImportedService> importedSubs,
          std::shared_ptr<const TickerSource> tickers = RealTickers());
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Runs the loop on a background thread until Stop or parent's end; a
  // running loop is replaced. Returns at once.
  void Start(const Context& parent, applog::AppLogger logger, Notify notify);
  // Ends the loop; a check in progress stops after its current download.
  // Returns once the loop thread has ended.
  void Stop();

  // One check (exposed for the loop and tests).
  void tick(const Context& ctx);
  bool canRun() const;

 private:
  void loop(Context ctx);
  void notifyUpdated(const std::string& providerID);
  void joinFinished(std::vector<std::thread> threads);

  std::shared_ptr<cache::CacheService> cache_;
  SignedIn signedIn_;
  std::shared_ptr<api::SubscriptionsService> subscriptions_;
  std::shared_ptr<imported::Store> imported_;
  std::shared_ptr<api::ImportedService> importedSubs_;
  std::shared_ptr<const TickerSource> tickers_;

  mutable std::mutex mu_;  // guards cancel_, notify_, logger_, threads_
  std::optional<Context> cancel_;
  Notify notify_;
  applog::AppLogger logger_;
  std::vector<std::thread> threads_;  // the running loop last; earlier ones ending
};

}  // namespace orvo::updater
