/*
 * Tests the locale service. It covers the embedded English and Russian dictionaries, lookup
 * through T with its fallbacks, unreadable dictionary sources, and change notification.
 * Dictionaries are objects of sections holding texts, addressed as "section.key", and Russian is
 * the default and fallback language. SetInitial switches silently, while Set notifies each
 * subscriber on another thread, and only when the normalised code is supported and differs. Dicts
 * hands out a copy, so editing it cannot alter lookups.
 */
#include "i18n/locale_service.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "i18n/embedded_locales.h"

namespace orvo::i18n {
namespace {

// Flattens two levels into "section.name" keys, e.g. {"tray":{"show":...}} gives "tray.show", so
// the two languages can be compared as sets.
std::set<std::string> keysOf(const ordered_json& dict) {
  std::set<std::string> keys;
  for (const auto& [section, entries] : dict.items()) {
    for (const auto& [name, value] : entries.items()) keys.insert(section + "." + name);
  }
  return keys;
}

TEST(Dictionaries, BothLanguagesHaveEverySectionAndKey) {
  auto svc = LocaleService::NewLocaleService();
  ordered_json dicts = svc->Dicts();
  ASSERT_TRUE(dicts.contains("ru"));
  ASSERT_TRUE(dicts.contains("en"));

  // Sections in their required order with the English key counts; Russian has one key fewer in
  // provider.
  const std::vector<std::pair<std::string, size_t>> sections = {
      {"auth", 13},   {"privacy", 23}, {"nav", 7},       {"connection", 63}, {"subscriptions", 2},
      {"import", 4},  {"logs", 6},     {"provider", 12}, {"store", 3},       {"settings", 50},
      {"common", 10}, {"tray", 8},     {"sync", 14}};
  for (const char* lang : {"en", "ru"}) {
    const ordered_json& d = dicts[lang];
    ASSERT_EQ(d.size(), sections.size()) << lang;
    size_t i = 0;
    for (const auto& [name, section] : d.items()) {
      EXPECT_EQ(name, sections[i].first) << lang << ": section order";
      // For example, provider must hold 12 keys in English and 11 in Russian.
      size_t want = sections[i].second - (std::string(lang) == "ru" && name == "provider" ? 1 : 0);
      EXPECT_EQ(section.size(), want) << lang << "." << name;
      for (const auto& [key, text] : section.items()) {
        // Every text must be a non-empty string, so an empty placeholder counts as missing.
        EXPECT_TRUE(text.is_string() && !text.get<std::string>().empty())
            << lang << "." << name << "." << key;
      }
      ++i;
    }
  }

  std::set<std::string> en = keysOf(dicts["en"]), ru = keysOf(dicts["ru"]);
  std::set<std::string> onlyEn, onlyRu;
  // set_difference needs sorted ranges, which std::set provides.
  std::set_difference(en.begin(), en.end(), ru.begin(), ru.end(), std::inserter(onlyEn, onlyEn.end()));
  std::set_difference(ru.begin(), ru.end(), en.begin(), en.end(), std::inserter(onlyRu, onlyRu.end()));
  // provider.add is the only key that exists in English but not in Russian.
  EXPECT_EQ(onlyEn, std::set<std::string>{"provider.add"});
  EXPECT_TRUE(onlyRu.empty());
}

TEST(Dictionaries, TextsTheProgramProducesAreExact) {
  struct Case {
    const char *key, *en, *ru;
  } cases[] = {
      {"common.auth_required", "Not signed in", "Не выполнен вход"},
      {"common.done", "Done", "Готово"},
      {"common.something_wrong", "Something went wrong", "Что-то пошло не так"},
      {"common.server_unreachable",
       "Could not reach the server. Check your internet connection and try again.",
       "Не удалось связаться с сервером. Проверьте интернет и попробуйте снова."},
      {"common.infinity", "∞", "∞"},
      {"connection.connect_failed", "Could not connect. Try another server or mode.",
       "Не удалось подключиться. Попробуйте другой сервер или режим."},
      {"connection.server_n", "Server {n}", "Сервер {n}"},
      {"import.enter_link", "Enter the key link", "Укажите ссылку на ключ"},
      {"import.imported", "Key imported", "Ключ импортирован"},
      {"import.key_load_failed", "Could not load the key. Check the link and try again.",
       "Не удалось загрузить ключ. Проверьте ссылку и попробуйте снова."},
      {"settings.app_routing_pick_files", "Select applications", "Выберите приложения"},
      {"settings.app_routing_files_filter", "Applications (*.exe)", "Приложения (*.exe)"},
      {"settings.routing_geo_update_error", "Could not update geo files", "Не удалось обновить гео-файлы"},
      {"subscriptions.empty_list", "Empty subscriptions list", "Подписки не найдены"},
      {"subscriptions.fetch_failed", "Failed to fetch subscriptions", "Не удалось получить подписки"},
      {"tray.show", "Open", "Открыть"},
      {"tray.show_hint", "Show window", "Развернуть"},
      {"tray.quit", "Quit", "Закрыть"},
      {"tray.quit_hint", "Exit", "Выйти"},
      {"tray.connected", "Connected", "Подключено"},
      {"tray.disconnected", "Disconnected", "Отключено"},
      {"connection.diagnose_err_not_running", "Xray process is not running", "Процесс Xray не запущен"},
      {"connection.diagnose_err_not_found", "TUN interface not found", "Интерфейс TUN не найден"},
      {"connection.diagnose_err_not_up", "TUN interface is down", "Интерфейс TUN выключен"},
      {"connection.diagnose_err_not_via_tun", "Route is not via TUN", "Маршрут не идет через TUN"},
      {"connection.diagnose_err_request", "HTTPS request failed", "HTTPS-запрос не выполнен"},
      {"connection.diagnose_err_dns", "DNS check failed", "DNS-проверка не выполнена"},
      {"connection.diagnose_err_not_public", "IP is not public", "IP не является публичным"},
      {"connection.diagnose_err_bind", "Could not bind socket to TUN", "Не удалось привязать сокет к TUN"},
  };
  // A fresh service starts in Russian, so the first pass checks the Russian texts before
  // SetInitial switches to English.
  auto svc = LocaleService::NewLocaleService();
  for (const auto& c : cases) {
    EXPECT_EQ(svc->T(c.key), c.ru) << c.key;
  }
  svc->SetInitial("en");
  for (const auto& c : cases) {
    EXPECT_EQ(svc->T(c.key), c.en) << c.key;
  }
}

TEST(LocaleService, LookupFallsBackToRussianThenToTheKey) {
  // Built from raw JSON text for each language code, so the fallbacks can be tried on small
  // dictionaries.
  LocaleService svc({{"ru", R"({"tray":{"show":"Открыть","quit":"Закрыть"},"common":{"done":"Готово"}})"},
                     {"en", R"({"tray":{"show":"Open","quit":""},"extra":{"only_en":"Only"}})"}});
  struct Case {
    const char *lang, *key, *want;
  } cases[] = {
      {"en", "tray.show", "Open"},
      {"en", "common.done", "Готово"},  // missing in English
      {"en", "tray.quit", "Закрыть"},   // empty in English
      {"en", "extra.only_en", "Only"},
      {"en", "tray", "tray"},  // a section, not a text
      {"en", "tray.show.more", "tray.show.more"},
      {"en", "", ""},
      {"ru", "tray.show", "Открыть"},
      {"ru", "extra.only_en", "extra.only_en"},  // Russian has no fallback of its own
      {"ru", "nope.nothing", "nope.nothing"},
  };
  for (const auto& c : cases) {
    svc.SetInitial(c.lang);
    EXPECT_EQ(svc.T(c.key), c.want) << c.lang << " " << c.key;
  }
}

TEST(LocaleService, UnreadableDictionariesAreSkipped) {
  // "not json" does not parse and ["a"] is an array, not an object, so no dictionary is loaded,
  // yet the language still reports "ru".
  LocaleService svc({{"ru", "not json"}, {"en", R"(["a"])"}});
  EXPECT_EQ(svc.T("common.done"), "common.done");
  EXPECT_TRUE(svc.Dicts().empty());
  EXPECT_EQ(svc.Get(), "ru");
}

// Collects notifications from subscriber threads.
struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> codes;
  std::set<std::thread::id> threads;

  // Each call records "new code/current code", so "ru/ru" shows the service had already switched
  // before notifying; the calling thread's id is kept too.
  LocaleService::Subscriber subscriber(LocaleService* svc) {
    return [this, svc](const std::string& code) {
      std::string seen = svc->Get();  // would deadlock if called under the service's lock
      std::lock_guard lock(mu);
      codes.push_back(code + "/" + seen);
      threads.insert(std::this_thread::get_id());
      cv.notify_all();
    };
  }
  bool waitFor(size_t n) {
    std::unique_lock lock(mu);
    // Notifications arrive on other threads, so the wait is bounded generously rather than
    // expected to be immediate.
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return codes.size() >= n; });
  }
};

TEST(LocaleService, SetNotifiesEverySubscriberOnItsOwnThreadOnlyOnChange) {
  auto svc = LocaleService::NewLocaleService();
  Recorder a, b;
  svc->OnChange(a.subscriber(svc.get()));
  svc->OnChange(b.subscriber(svc.get()));
  // A null subscriber must be accepted and never called.
  svc->OnChange(nullptr);

  // Codes are trimmed and lower-cased, so " EN " is stored as "en".
  svc->SetInitial(" EN ");  // silent
  EXPECT_EQ(svc->Get(), "en");
  svc->Set("RU");
  ASSERT_TRUE(a.waitFor(1));
  ASSERT_TRUE(b.waitFor(1));
  svc->Set("ru");  // unchanged: nobody is called
  svc->Set("de");  // unsupported: ignored
  EXPECT_EQ(svc->Get(), "ru");
  svc->Set("EN");
  ASSERT_TRUE(a.waitFor(2));
  ASSERT_TRUE(b.waitFor(2));

  for (Recorder* r : {&a, &b}) {
    std::lock_guard lock(r->mu);
    // Exactly two entries each: the unchanged and the unsupported Set calls added nothing.
    EXPECT_EQ(r->codes, (std::vector<std::string>{"ru/ru", "en/en"}));
    // No callback ran on the test thread, so Set hands notifications to another thread.
    EXPECT_FALSE(r->threads.contains(std::this_thread::get_id()));
  }
}

TEST(LocaleService, DictsIsACopy) {
  auto svc = LocaleService::NewLocaleService();
  ordered_json d = svc->Dicts();
  // Changing a text and even erasing a whole section in the copy leaves the service's lookups
  // intact.
  d["ru"]["common"]["done"] = "changed";
  d["ru"].erase("tray");
  EXPECT_EQ(svc->T("common.done"), "Готово");
  EXPECT_EQ(svc->T("tray.show"), "Открыть");
  // Only embedded files are found; a language with no embedded file gives no value.
  EXPECT_TRUE(EmbeddedLocaleFile("locales/ru.json").has_value());
  EXPECT_FALSE(EmbeddedLocaleFile("locales/de.json").has_value());
}

}  // namespace
}  // namespace orvo::i18n
