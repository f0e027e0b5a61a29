/*
 * Holds the parsed dictionaries, which are fixed at construction, and a current language guarded
 * by a shared mutex. T reads the language once, then looks the dotted key up in that dictionary
 * and after that in the fallback one. Set copies the subscriber list under the lock and calls each
 * copy outside it.
 */
#include "i18n/locale_service.h"

#include <mutex>
#include <thread>

#include "core/strings.h"
#include "i18n/embedded_locales.h"

namespace orvo::i18n {
namespace {

std::string supportedCode(std::string_view code) {
  std::string c = ToLowerASCII(TrimSpaceView(code));
  // The code is trimmed and lower-cased, so " EN " gives "en"; any other code gives empty, which
  // callers treat as a request to ignore.
  return c == "ru" || c == "en" ? c : std::string();
}

}  // namespace

LocaleService::LocaleService(const std::vector<std::pair<std::string, std::string_view>>& sources) {
  for (const auto& [code, text] : sources) {
    auto dict = DecodeOrderedJSON(text);
    if (!dict || !dict->is_object()) continue;
    // A later source with the same code replaces an earlier one.
    dicts_[code] = std::move(*dict);
  }
}

std::unique_ptr<LocaleService> LocaleService::NewLocaleService() {
  std::vector<std::pair<std::string, std::string_view>> sources;
  for (const char* code : {"ru", "en"}) {
    if (auto data = EmbeddedLocaleFile(std::string("locales/") + code + ".json")) {
      sources.emplace_back(code, *data);
    }
  }
  return std::make_unique<LocaleService>(sources);
}

void LocaleService::SetInitial(std::string_view code) {
  std::string c = supportedCode(code);
  if (c.empty()) return;
  std::unique_lock lock(mu_);
  current_ = std::move(c);
}

std::string LocaleService::Get() const {
  std::shared_lock lock(mu_);
  return current_;
}

void LocaleService::Set(std::string_view code) {
  std::string c = supportedCode(code);
  if (c.empty()) return;
  std::vector<Subscriber> notify;
  {
    std::unique_lock lock(mu_);
    if (c == current_) return;
    current_ = c;
    notify = subscribers_;
  }
  for (auto& fn : notify) {
    // Each call runs detached on its own thread, so a subscriber may call Get or Set without
    // deadlocking on mu_, and calls to different subscribers run in no set order.
    std::thread([fn = std::move(fn), c] { fn(c); }).detach();
  }
}

void LocaleService::OnChange(Subscriber fn) {
  if (!fn) return;
  std::unique_lock lock(mu_);
  subscribers_.push_back(std::move(fn));
}

std::string lookupPhrase(const ordered_json* dict, std::string_view key) {
  if (dict == nullptr) return {};
  const ordered_json* node = dict;
  // "menu.file.open" walks dict["menu"]["file"]["open"]; a missing step or a non-object along the
  // way gives empty.
  for (const auto& part : Split(key, ".")) {
    if (!node->is_object()) return {};
    auto it = node->find(part);
    if (it == node->end()) return {};
    node = &*it;
  }
  if (!node->is_string()) return {};
  return node->get<std::string>();
}

std::string LocaleService::T(std::string_view key) const {
  std::string lang = Get();
  auto dictOf = [this](const std::string& code) -> const ordered_json* {
    auto it = dicts_.find(code);
    return it == dicts_.end() ? nullptr : &it->second;
  };
  // An empty text counts as missing, so an empty translation falls through to the fallback
  // language and then to the key itself.
  if (std::string text = lookupPhrase(dictOf(lang), key); !text.empty()) return text;
  if (lang != kFallbackLanguage) {
    if (std::string text = lookupPhrase(dictOf(std::string(kFallbackLanguage)), key); !text.empty())
      return text;
  }
  return std::string(key);
}

ordered_json LocaleService::Dicts() const {
  ordered_json all = ordered_json::object();
  for (const auto& [code, dict] : dicts_) all[code] = dict;
  return all;
}

}  // namespace orvo::i18n
