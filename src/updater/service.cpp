/*
 * Runs a periodic refresh of stale subscription profiles on a background thread. Start derives a
 * cancellable context, cancels any previous loop and spawns a thread running loop, which ticks
 * once at once and then after each ticker wait until the context ends. Each tick checks canRun,
 * then walks the cache's autoupdate providers and the imported store, asks the matching service to
 * refresh, and calls notify for each provider it reports as changed. The mutex guards the logger,
 * the callback, the cancel handle and the thread list; tick and notifyUpdated copy these out under
 * the lock so the callbacks run unlocked.
 */
#include "updater/service.h"

namespace orvo::updater {

Service::Service(std::shared_ptr<cache::CacheService> cache, SignedIn signedIn,
                 std::shared_ptr<api::SubscriptionsService> subscriptions,
                 std::shared_ptr<imported::Store> imported,
                 std::shared_ptr<api::ImportedService> importedSubs,
                 std::shared_ptr<const TickerSource> tickers)
    : cache_(std::move(cache)),
      signedIn_(std::move(signedIn)),
      subscriptions_(std::move(subscriptions)),
      imported_(std::move(imported)),
      importedSubs_(std::move(importedSubs)),
      tickers_(tickers ? std::move(tickers) : RealTickers()) {}

Service::~Service() { Stop(); }

void Service::Start(const Context& parent, applog::AppLogger logger, Notify notify) {
  Context ctx = parent.WithCancel();
  std::lock_guard lock(mu_);
  // The old loop's context is cancelled, but its thread stays in threads_ until Stop or the
  // destructor joins it.
  if (cancel_) cancel_->Cancel();
  cancel_ = ctx;
  logger_ = std::move(logger);
  notify_ = std::move(notify);
  // The replaced loop ends on its own; Stop or the destructor joins it.
  threads_.emplace_back([this, ctx] { loop(ctx); });
}

void Service::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    if (cancel_) cancel_->Cancel();
    cancel_.reset();
    threads.swap(threads_);
  }
  joinFinished(std::move(threads));
}

void Service::joinFinished(std::vector<std::thread> threads) {
  for (auto& t : threads) {
    if (!t.joinable()) continue;
    // Stop called from the notify callback runs on the loop's own thread.
    if (t.get_id() == std::this_thread::get_id()) {
      // Joining its own thread would fail with a deadlock error, so this thread is detached and
      // ends by itself after the callback returns.
      t.detach();
    } else {
      t.join();
    }
  }
}

void Service::loop(Context ctx) {
  auto ticker = tickers_->NewTicker(kCheckInterval);
  do {
    tick(ctx);
  } while (ticker->Wait(ctx));
}

bool Service::canRun() const {
  // A missing dependency turns every tick into a no-op instead of a null dereference.
  if (!cache_ || !signedIn_ || !subscriptions_ || !imported_ || !importedSubs_) return false;
  return signedIn_();
}

void Service::tick(const Context& ctx) {
  if (!canRun()) return;
  applog::AppLogger log;
  {
    std::lock_guard lock(mu_);
    log = logger_;
  }
  for (const auto& p : cache_->ListProvidersAutoupdate()) {
    if (ctx.Done()) return;
    if (subscriptions_->RefreshStaleProfiles(p.ProviderID, p.Autoupdate, log)) notifyUpdated(p.ProviderID);
  }
  for (const auto& p : imported_->List()) {
    if (ctx.Done()) return;
    if (importedSubs_->RefreshStaleProfiles(p.ProviderID, log)) notifyUpdated(p.ProviderID);
  }
}

void Service::notifyUpdated(const std::string& providerID) {
  Notify fn;
  {
    std::lock_guard lock(mu_);
    fn = notify_;
  }
  if (fn) fn(providerID);
}

}  // namespace orvo::updater
