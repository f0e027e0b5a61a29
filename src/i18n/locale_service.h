// The interface languages: two dictionaries ("ru", "en") of dotted keys, the
// current language, lookup with a fixed fallback, and change notifications.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace orvo::i18n {

inline constexpr std::string_view kFallbackLanguage = "ru";

class LocaleService {
 public:
  using Subscriber = std::function<void(const std::string& code)>;

  // Dictionaries from (language, JSON text) pairs, in order; a text that is
  // not a JSON object is skipped. The current language starts as "ru".
  explicit LocaleService(const std::vector<std::pair<std::string, std::string_view>>& sources);
  // The dictionaries embedded in the program.
  static std::unique_ptr<LocaleService> NewLocaleService();

  // At start-up: a supported code (trimmed, any case) becomes current,
  // without notifying anyone.
  void SetInitial(std::string_view code);
  std::string Get() const;
  // A supported code other than the current one becomes current; then every
  // subscriber is called with it on a thread of its own, after the lock is
  // released. Anything else is ignored.
  void Set(std::string_view code);
  // Adds a subscriber (an empty function is ignored); there is no removal.
  void OnChange(Subscriber fn);

  // The text of key in the current language, else in Russian, else the key.
  std::string T(std::string_view key) const;
  // Every dictionary by language code, as a copy the caller may change.
  ordered_json Dicts() const;

 private:
  mutable std::shared_mutex mu_;  // guards current_ and subscribers_
  std::string current_{kFallbackLanguage};
  std::vector<Subscriber> subscribers_;
  std::map<std::string, ordered_json> dicts_;  // fixed after construction
};

// The text at a dotted key of one dictionary, or empty when the path does not
// lead through objects to a text.
std::string lookupPhrase(const ordered_json* dict, std::string_view key);

}  // namespace orvo::i18n
