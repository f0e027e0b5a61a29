/*
 * Tests App against FakeShell, which records window operations and emitted events. Closing the
 * window only hides it, and only quit runs shutdown, which marks the network context done. Events
 * reach the shell only after startup and stop after shutdown. Deep links from launch arguments
 * queue until the page drains them; after that, new links arrive as deep-link events and show the
 * window. Further cases cover the operations bound by name, the session guard and its localized
 * refusal, the initial locale, and reading the product version from the project descriptor.
 */
#include "app/app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/bind.h"
#include "app/descriptor.h"
#include "core/app_version.h"
#include "fakes/fake_shell.h"
#include "storage/storage.h"
#include "support/eventually.h"

namespace orvo::app {
namespace {

using fakes::FakeShell;
using namespace std::chrono_literals;

// Events of one name: start-up also emits "update-info" from its own task.
std::vector<std::pair<std::string, ordered_json>> eventsNamed(FakeShell& shell, const std::string& name) {
  std::vector<std::pair<std::string, ordered_json>> out;
  for (auto& e : shell.Events()) {
    if (e.first == name) out.push_back(e);
  }
  return out;
}

struct Running {
  // The shell is built from the app's own window options but not started; start() hands it to
  // startup.
  std::shared_ptr<App> app = App::New();
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>(app->windowOptions());
  void start() { app->startup(shell); }
};

TEST(AppLifecycle, ClosingHidesAndOnlyTheQuitActionEndsTheApplication) {
  Running r;
  r.start();
  // True from beforeClose means the close is prevented, and each prevented close hides the window.
  EXPECT_TRUE(r.app->beforeClose());  // prevented
  EXPECT_TRUE(r.app->beforeClose());
  EXPECT_EQ(r.shell->Ops(), (std::vector<std::string>{"hide", "hide"}));

  // The page's own close button asks the shell to quit: still only hides.
  r.shell->Quit();
  EXPECT_EQ(r.shell->Ops().back(), "quit-prevented");
  EXPECT_FALSE(r.app->netCtx().Done());

  // quit is the one path that ends the app: the shell quits, netCtx is done, and beforeClose then
  // lets the close through.
  r.app->quit();
  EXPECT_TRUE(r.app->isQuitting());
  EXPECT_EQ(r.shell->Ops().back(), "quit");
  EXPECT_TRUE(r.app->netCtx().Done());  // shutdown ran: backend requests end
  EXPECT_FALSE(r.app->beforeClose());
}

TEST(AppLifecycle, ShowWindowRestoresShowsAndBringsToFront) {
  Running r;
  r.app->showWindow();  // before start-up: nothing to do, no crash
  r.start();
  r.shell->Minimise();
  r.shell->ClearOps();
  r.app->showWindow();
  // From minimised the window is restored, shown, then set topmost and back to bring it forward;
  // when not minimised the restore step is skipped.
  EXPECT_EQ(r.shell->Ops(), (std::vector<std::string>{"restore", "show", "top-on", "top-off"}));
  r.shell->ClearOps();
  r.app->showWindow();
  EXPECT_EQ(r.shell->Ops(), (std::vector<std::string>{"show", "top-on", "top-off"}));
}

TEST(AppLifecycle, QuitBeforeStartupOnlyMarksQuitting) {
  auto a = App::New();
  // Before startup quit only sets the flag; no shutdown runs, so netCtx stays live.
  a->quit();
  EXPECT_TRUE(a->isQuitting());
  EXPECT_FALSE(a->netCtx().Done());
}

TEST(AppLifecycle, ShutdownEndsBackgroundTasksOnceAndSilencesEvents) {
  Running r;
  r.start();
  r.app->handleUnauthorized();
  r.app->handleUnauthorized();  // one slot: never blocks
  r.app->shutdown();
  r.app->shutdown();  // idempotent
  EXPECT_TRUE(r.app->netCtx().Done());
  auto before = r.shell->Events().size();
  // After shutdown this event must not reach the shell.
  r.app->onSubscriptionsAutoUpdated("p1");
  EXPECT_EQ(r.shell->Events().size(), before);
  r.app->handleUnauthorized();  // after shutdown: still never blocks
}

TEST(AppEvents, EmitsOnlyOnceTheShellHasStarted) {
  Running r;
  // With no shell started this event is dropped, not held for later.
  r.app->onSubscriptionsAutoUpdated("early");
  r.start();
  r.app->onSubscriptionsAutoUpdated("acme");
  auto ev = eventsNamed(*r.shell, "subscriptions-updated");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].first, "subscriptions-updated");
  EXPECT_EQ(ev[0].second, ordered_json::array({"acme"}));
}

TEST(AppDeepLinks, LaunchLinksWaitInTheQueueUntilThePageDrainsIt) {
  Running r;
  // Only orvo links are kept, in order, and the repeated add/acme collapses to one; the flag and
  // the file name are ignored.
  r.app->handleLaunchArgs({"--flag", "orvo://add/acme", "orvo://import?link=k1", "orvo://add/acme", "x.txt"});
  r.start();
  // Queued links aren't emitted at startup; they wait for ConsumePendingDeepLinks.
  EXPECT_TRUE(eventsNamed(*r.shell, "deep-link").empty());
  auto links = r.app->ConsumePendingDeepLinks();
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0], (deeplink::Link{"add", "acme"}));
  EXPECT_EQ(links[1], (deeplink::Link{"import", "k1"}));
  EXPECT_TRUE(r.app->ConsumePendingDeepLinks().empty());
}

TEST(AppDeepLinks, AfterTheDrainLinksArriveAsEventsAndShowTheWindow) {
  Running r;
  r.start();
  // The first drain, even an empty one, switches the app to delivering later links as events.
  EXPECT_TRUE(r.app->ConsumePendingDeepLinks().empty());
  r.shell->ClearOps();
  r.app->onSecondInstanceLaunch({"orvo://add/acme"}, "/tmp");
  auto ev = eventsNamed(*r.shell, "deep-link");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].first, "deep-link");
  EXPECT_EQ(ev[0].second.dump(), R"([{"kind":"add","value":"acme"}])");
  // Shown twice: once for the link, once for the second launch itself.
  auto ops = r.shell->Ops();
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "show"), 2);

  // A second launch without links only shows the window.
  r.shell->ClearOps();
  r.app->onSecondInstanceLaunch({"--whatever"}, "/tmp");
  EXPECT_EQ(eventsNamed(*r.shell, "deep-link").size(), 1u);
  EXPECT_EQ(r.shell->Ops(), (std::vector<std::string>{"show", "top-on", "top-off"}));

  // onUrlOpen takes orvo links and ignores other schemes, so only k2 adds an event.
  r.app->onUrlOpen("orvo://import?link=k2");
  r.app->onUrlOpen("https://example.invalid/");
  ASSERT_EQ(eventsNamed(*r.shell, "deep-link").size(), 2u);
  EXPECT_EQ(eventsNamed(*r.shell, "deep-link")[1].second[0]["value"], "k2");
}

TEST(AppBindings, PageOperationsAreBoundByName) {
  SetAppVersion("1.6.1");
  auto a = App::New();
  Bridge b;
  a->Bind(b);
  // Links queued without a started shell can be drained through the bridge and come back as
  // objects with kind and value, once.
  a->handleLaunchArgs({"orvo://add/acme"});

  auto info = b.Call("GetAppInfo", ordered_json::array());
  ASSERT_EQ(info.status, CallStatus::Ok) << info.error;
  EXPECT_EQ(info.value["version"], "1.6.1");
  EXPECT_EQ(info.value["xrayVersion"], "26.7.28");
  // GetAppInfo returns an ordered object whose first member is version.
  EXPECT_EQ(info.value.begin().key(), "version");

  auto links = b.Call("ConsumePendingDeepLinks", ordered_json::array());
  ASSERT_EQ(links.status, CallStatus::Ok);
  EXPECT_EQ(links.value.dump(), R"([{"kind":"add","value":"acme"}])");
  links = b.Call("ConsumePendingDeepLinks", ordered_json::array());
  EXPECT_EQ(links.value.dump(), "[]");
}

TEST(AppGuard, WithoutASessionTheOperationDoesNotRun) {
  auto a = App::New();
  bool ran = false;
  // Without a session, guarded and guardedValue both refuse with the same error and never run the
  // function.
  auto s = a->guarded([&]() -> Status {
    ran = true;
    return Ok();
  });
  ASSERT_FALSE(s);
  EXPECT_FALSE(ran);
  auto v = a->guardedValue<int>([&]() -> Result<int> {
    ran = true;
    return 1;
  });
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), s.error().message());
  EXPECT_FALSE(ran);
}

TEST(AppConstruction, AStoredLocaleOfRuOrEnBecomesTheInitialLanguage) {
  struct Case {
    std::string stored, want;
  };
  // Only ru and en are taken from storage; any other stored locale starts the app in ru.
  const Case cases[] = {{"en", "en"}, {"ru", "ru"}, {"de", "ru"}};
  for (const auto& c : cases) {
    // Each case writes the locale to the settings store before constructing a new App, which reads
    // it on construction.
    settings::Service store(storage::DataPath("settings.enc"));
    auto d = store.Get();
    d.Locale = c.stored;
    ASSERT_TRUE(store.Set(d));
    auto a = App::New();
    EXPECT_EQ(a->locale().Get(), c.want) << "stored " << c.stored;
    // The refusal of the session guard speaks the chosen language.
    auto refused = a->guarded([] { return Ok(); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), a->locale().T("common.auth_required"));
  }
}

TEST(ProjectDescriptor, ProductVersionOrEmpty) {
  struct Case {
    std::string doc, want;
  };
  // Only a string at info.productVersion counts, trimmed of whitespace; a number, another shape,
  // an array, invalid or empty text all give an empty result.
  const Case cases[] = {
      {R"({"info": {"productVersion": "1.6.1"}})", "1.6.1"},
      {R"({"info": {"productVersion": "  2.0.0 \n"}, "other": 1})", "2.0.0"},
      {R"({"info": {"productVersion": 3}})", ""},
      {R"({"info": "1.6.1"})", ""},
      {R"({})", ""},
      {R"([1, 2])", ""},
      {"not json", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ProductVersion(c.doc), c.want) << c.doc;
}

TEST(ProjectDescriptor, TheShippedDescriptorNamesTheProductVersion) {
  // Reads orvo.project.json from the source tree; its product version must equal the one set with
  // SetAppVersion above.
  std::ifstream f(std::string(ORVO_SOURCE_DIR) + "/orvo.project.json");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(ProductVersion(text), "1.6.1");
}

}  // namespace
}  // namespace orvo::app

namespace orvo::app {
namespace {

// The test environment points the backend at a closed loopback port.
TEST(AppWiring, UpdateInfoIsEmittedEvenWithTheBackendDown) {
  Running r;
  r.start();
  // update-info comes from a separate start-up task, so the test polls for up to 30 seconds; even
  // with the backend down it carries one object with a non-empty lastUpdateDescriptionUrl.
  ASSERT_TRUE(test::Eventually([&] { return !eventsNamed(*r.shell, "update-info").empty(); }, 30s));
  auto ev = eventsNamed(*r.shell, "update-info");
  ASSERT_EQ(ev[0].second.size(), 1u);
  EXPECT_FALSE(ev[0].second[0].value("lastUpdateDescriptionUrl", "").empty()) << ev[0].second.dump();
  r.app->shutdown();
}

TEST(AppWiring, SessionOperationsAreBoundAndGuardSessionOnlyOperations) {
  Running r;
  Bridge b;
  r.app->Bind(b);
  auto call = [&](std::string_view name, ordered_json args = ordered_json::array()) {
    return b.Call(name, args);
  };
  EXPECT_EQ(call("IsAuthenticated").value, false);
  EXPECT_EQ(call("IsGuest").value, false);
  // With no session guarded refuses; after LoginAsGuest it runs, though IsAuthenticated stays
  // false.
  EXPECT_FALSE(r.app->guarded([] { return Ok(); }).has_value());

  EXPECT_EQ(call("LoginAsGuest").status, CallStatus::Ok);
  EXPECT_EQ(call("IsGuest").value, true);
  EXPECT_EQ(call("IsAuthenticated").value, false);
  EXPECT_TRUE(r.app->guarded([] { return Ok(); }).has_value());

  // A guest is never signed out by a 401 clean-up; Logout ends the session.
  r.app->handleUnauthorized();
  EXPECT_EQ(call("Logout").status, CallStatus::Ok);
  EXPECT_EQ(call("IsGuest").value, false);

  // The backend is unreachable: a localised failure, never a raw error.
  auto sent = call("RequestEmailCode", ordered_json::array({"someone@example.com"}));
  ASSERT_EQ(sent.status, CallStatus::Ok) << sent.error;
  EXPECT_EQ(sent.value["success"], false);
  EXPECT_EQ(sent.value["msg"], r.app->locale().T("common.server_unreachable"));
  // A missing address argument is a bridge-level BadArguments, unlike the network failure above,
  // which is an Ok call whose value says success false.
  EXPECT_EQ(call("RequestEmailCode").status, CallStatus::BadArguments);
}

}  // namespace
}  // namespace orvo::app
