// The user's choices between runs, kept in "settings.enc". Every value the
// service hands out is normalised: whatever comes from the file or a caller
// is repaired by fixed rules, never rejected.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace orvo::settings {

using CollapsedMap = std::map<std::string, std::vector<std::string>>;

// Serialised with these keys, in this order: "mode", "selectedIndex",
// "provider_id", "locale", "routingMode", "appRoutingMode", "tunStack",
// "preferredIp", "collapsedSources" (null when empty), "logsErrorsOnly".
struct Data {
  std::string Mode = "tun";                      // "tun", "proxy" or "tun+proxy"
  int SelectedIndex = -1;                        // -1: no server selected
  std::string ProviderID;                        // backend or imported provider id
  std::string Locale = "ru";                     // "ru" or "en"
  std::string RoutingMode = "provider";          // "provider", "disabled", "custom_direct", "custom_proxy"
  std::string AppRoutingMode = "disabled";       // "disabled", "direct", "proxy"
  std::string TunStack = "gvisor";               // "gvisor", "system", "mixed"
  std::string PreferredIP = "ipv4";              // "ipv4", "ipv6", "auto"
  std::optional<CollapsedMap> CollapsedSources;  // provider id -> folded sources
  std::optional<bool> LogsErrorsOnly = true;     // absent means true

  friend bool operator==(const Data&, const Data&) = default;
};

// The zero-valued record a file is decoded into: empty texts, index 0,
// absent map and flag.
Data ZeroData();

// The record as JSON, keys in the order above.
ordered_json ToJSON(const Data& d);
// Decodes a record over `into` the way the file and the page send it: keys
// are matched exactly, else ignoring ASCII case; unknown keys are ignored,
// missing keys and nulls leave the field as it was; a value of the wrong type
// (or a non-object other than null) is an error.
Status FromJSON(const ordered_json& j, Data& into);

std::string NormalizeVPNMode(std::string_view mode);
std::string NormalizeTunStack(std::string_view stack);
std::string NormalizePreferredIP(std::string_view ip);
std::optional<CollapsedMap> NormalizeCollapsedSources(const std::optional<CollapsedMap>& m);
// "ru" or "en" (trimmed, lower-cased), else empty.
std::string normalizeLocale(std::string_view locale);
std::string normalizeRoutingMode(std::string_view mode);
std::string normalizeAppRoutingMode(std::string_view mode);
// The whole record, field by field.
Data normalize(const Data& d);

class Service {
 public:
  // Persists to path; an empty path keeps the record in memory only.
  // Loads at once.
  explicit Service(std::string path);
  // "settings.enc" in the data directory.
  static std::unique_ptr<Service> NewService();

  // Replaces the record with the normalised file content, or the defaults
  // when the file is missing, damaged or undecodable (nothing is written).
  void Load();
  Data Get() const;
  // Normalises, keeps and saves the whole record. The new record stays in
  // memory even when the save fails; the error is returned.
  Status Set(const Data& d);
  Status UpdateLocale(std::string_view locale);
  // Forgets the account's choices: selected server, provider, folded groups.
  Status ClearUserScoped();

 private:
  Status saveLocked();

  mutable std::mutex mu_;  // guards data_ and the file
  const std::string path_;
  Data data_;
};

}  // namespace orvo::settings
