/*
 * Tests the updater Service with a fake clock. The fixture builds the service with a check
 * callback that counts calls and asks auth whether someone is signed in, and start() records the
 * ids given to the notify callback. waitCheck(n) waits until n checks have begun and the loop is
 * again waiting on the clock, so a test advances time only while the loop is idle. Each test fills
 * the cache, the imported store and the loopback server, then asserts on server hits and notified
 * ids.
 */
#include "updater/service.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "api/backend_fixture.h"

namespace orvo::updater {
namespace {

using namespace std::chrono_literals;
using orvo::testsupport::XrayConfigs;

// Records the notifications and the checks (each check asks once whether
// someone is signed in).
struct observer {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> notified;
  int checks = 0;

  // Returns false after 10 s without n checks, so a stalled loop fails the test instead of hanging
  // it.
  bool waitChecks(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return checks >= n; });
  }
  std::vector<std::string> ids() {
    std::lock_guard lock(mu);
    return notified;
  }
};

class UpdaterTest : public ::testing::Test, protected orvo::testsupport::BackendFixture {
 protected:
  UpdaterTest() {
    store = std::make_shared<imported::Store>(storage::DataPath("imported.enc"), log, clock);
    importedSubs = std::make_shared<api::ImportedService>(store, auth, locale, clock);
    svc = std::make_unique<Service>(
        cache,
        [this] {
          std::lock_guard lock(obs.mu);
          ++obs.checks;
          obs.cv.notify_all();
          // The count is raised before auth is asked, so a check counts even when nobody is signed
          // in.
          return auth->IsAuthenticated();
        },
        subs, store, importedSubs, clock);
  }
  // The destructor body runs before any member is destroyed; obs, declared after svc, would
  // otherwise be destroyed first while the loop could still call into it.
  ~UpdaterTest() override { svc->Stop(); }

  void start() {
    svc->Start(Context::Background(), log, [this](const std::string& id) {
      std::lock_guard lock(obs.mu);
      obs.notified.push_back(id);
    });
  }
  // Waits for check n to finish: the loop is back waiting on its ticker.
  void waitCheck(int n) {
    ASSERT_TRUE(obs.waitChecks(n)) << "check " << n << " did not run";
    // One waiter on the clock means the loop has finished the check and is blocked until its next
    // tick.
    ASSERT_TRUE(clock->WaitForWaiters(1, 10s));
  }

  std::shared_ptr<imported::Store> store;
  std::shared_ptr<api::ImportedService> importedSubs;
  std::unique_ptr<Service> svc;
  observer obs;
};

TEST_F(UpdaterTest, ChecksAtStartThenEveryTenMinutes) {
  cache->SetProvidersByUser(R"({"providers":[{"provider_id":"p1","autoupdate":1}]})");
  cache->SetSubscriptionList("p1", {{server.URL("/p1"), "h", std::nullopt}}, 1);
  server.Set("/p1", XrayConfigs("P", 1));

  start();
  waitCheck(1);
  EXPECT_EQ(server.Hits("/p1"), 1) << "the missing body is downloaded at start";
  EXPECT_EQ(obs.ids(), std::vector<std::string>{"p1"});

  // Ten minutes on, the body is still younger than the subscription's one-hour interval.
  clock->Advance(kCheckInterval);
  waitCheck(2);
  EXPECT_EQ(server.Hits("/p1"), 1) << "a body younger than its interval is not fetched";

  clock->Advance(6 * kCheckInterval);  // 60 minutes: the body is now 70 minutes old
  waitCheck(3);
  EXPECT_EQ(server.Hits("/p1"), 2);
  EXPECT_EQ(obs.ids(), (std::vector<std::string>{"p1", "p1"}));
}

TEST_F(UpdaterTest, NoNetworkWithoutSignedInUser) {
  cache->SetProvidersByUser(R"({"providers":[{"provider_id":"p1","autoupdate":1}]})");
  cache->SetSubscriptionList("p1", {{server.URL("/p1"), "h", std::nullopt}}, 1);
  server.Set("/p1", XrayConfigs("P", 1));
  store->UpsertKey("127.0.0.1", server.URL("/k"), "", "[]", {});
  // After two hours both the provider body and the imported key are old enough to be fetched.
  clock->Advance(2h);

  auth->Logout();  // nobody
  start();
  waitCheck(1);
  // The second check runs with a guest session; the test still expects no request and no
  // notification.
  auth->LoginAsGuest();
  clock->Advance(kCheckInterval);
  waitCheck(2);
  EXPECT_EQ(server.TotalHits(), 0);
  EXPECT_TRUE(obs.ids().empty());
}

TEST_F(UpdaterTest, NotifiesOnlyProvidersThatWereRefreshed) {
  cache->SetProvidersByUser(
      R"({"providers":[{"provider_id":"fresh","autoupdate":24},{"provider_id":"old","autoupdate":2}]})");
  cache->SetSubscriptionList("fresh", {{server.URL("/fresh"), "h", std::nullopt}}, 24);
  cache->SetSubscriptionList("old", {{server.URL("/old"), "h", std::nullopt}}, 2);
  cache->SetSubscriptionProfile("fresh", server.URL("/fresh"), XrayConfigs("F", 1), {});
  cache->SetSubscriptionProfile("old", server.URL("/old"), XrayConfigs("O", 1), {});
  server.Set("/fresh", XrayConfigs("F", 2));
  server.Set("/old", XrayConfigs("O", 2));
  server.Set("/key", XrayConfigs("K", 1));
  store->UpsertKey("127.0.0.1", server.URL("/key"), "", XrayConfigs("K", 1), {});
  clock->Advance(61min + 2h);  // older than "old"'s 2 hours and the key's hour, not "fresh"'s 24

  start();
  waitCheck(1);
  // The provider comes first, then the imported key, whose id is "imported:" plus the first
  // argument given to UpsertKey.
  EXPECT_EQ(obs.ids(), (std::vector<std::string>{"old", "imported:127.0.0.1"}));
  EXPECT_EQ(server.Hits("/fresh"), 0);
  EXPECT_EQ(server.Hits("/key"), 1);
  // The downloaded two-entry array replaced the cached one-entry body.
  EXPECT_EQ(cache->Subscriptions("old")->Profiles[server.URL("/old")].Body, XrayConfigs("O", 2));
}

TEST_F(UpdaterTest, StartTwiceLeavesOneLoopAndStopEndsIt) {
  start();
  waitCheck(1);
  // A second Start must not add a loop; a second loop would show up as extra checks or a second
  // waiter.
  start();
  waitCheck(2);  // exactly one loop waits on the ticker again

  clock->Advance(kCheckInterval);
  waitCheck(3);
  svc->Stop();
  // Zero waiters shows the loop exited instead of blocking on its ticker.
  EXPECT_TRUE(clock->WaitForWaiters(0, 10s));
  {
    std::lock_guard lock(obs.mu);
    EXPECT_EQ(obs.checks, 3) << "one loop ran one check per tick";
  }
  // Ten more intervals would trigger checks if any loop were still running.
  clock->Advance(10 * kCheckInterval);
  std::lock_guard lock(obs.mu);
  EXPECT_EQ(obs.checks, 3) << "no check after Stop";
}

TEST_F(UpdaterTest, ParentContextEndEndsTheLoop) {
  Context parent = Context::Background().WithCancel();
  // The empty notify callback suffices, since this test only watches the loop end.
  svc->Start(parent, log, {});
  waitCheck(1);
  // Cancelling the parent alone, without Stop, must make the loop stop waiting on the clock.
  parent.Cancel();
  EXPECT_TRUE(clock->WaitForWaiters(0, 10s));
}

TEST_F(UpdaterTest, CannotRunWithoutCollaborators) {
  Service bare(
      cache, [] { return true; }, nullptr, store, importedSubs, clock);
  EXPECT_FALSE(bare.canRun());
  EXPECT_TRUE(svc->canRun());
}

}  // namespace
}  // namespace orvo::updater
