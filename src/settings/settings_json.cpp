/*
 * Decodes and encodes the settings record as JSON through a table of per-key setters. FromJSON
 * walks the object's keys, finds each key's setter in the table and lets it type-check and write
 * one field, stopping at the first error. ToJSON writes the keys in the same order as the table.
 */
#include <climits>
#include <functional>

#include "core/strings.h"
#include "settings/settings.h"

namespace orvo::settings {
namespace {

using Setter = std::function<Status(const ordered_json&, Data&)>;

// The message names the JSON type found, the key and the expected type, e.g. cannot decode number
// into "mode" (string expected).
Status typeError(std::string_view key, const ordered_json& v, std::string_view want) {
  return Failf("settings: cannot decode {} into \"{}\" ({} expected)", v.type_name(), key, want);
}

// Builds a setter for any string field from a pointer-to-member; a null leaves the field as it
// was, so the zero or earlier value survives.
Setter text(std::string Data::*field, std::string_view key) {
  return [field, key](const ordered_json& v, Data& d) -> Status {
    if (v.is_null()) return Ok();
    if (!v.is_string()) return typeError(key, v, "string");
    d.*field = v.get<std::string>();
    return Ok();
  };
}

struct Field {
  std::string_view key;
  Setter set;
};

// Built once on first use and shared by every lookup.
const std::vector<Field>& fields() {
  static const std::vector<Field> all = {
      {"mode", text(&Data::Mode, "mode")},
      {"selectedIndex",
       [](const ordered_json& v, Data& d) -> Status {
         if (v.is_null()) return Ok();
         // Unsigned and signed integers are handled apart because a JSON value above INT64_MAX
         // fits only uint64_t; e.g. 3000000000 is above INT_MAX and is rejected rather than
         // wrapped.
         if (v.is_number_unsigned()) {
           if (v.get<uint64_t>() > static_cast<uint64_t>(INT_MAX))
             return typeError("selectedIndex", v, "int");
           d.SelectedIndex = static_cast<int>(v.get<uint64_t>());
           return Ok();
         }
         // A float such as 1.5 fails here; negatives pass and normalize later turns anything below
         // -1 into -1.
         if (!v.is_number_integer()) return typeError("selectedIndex", v, "int");
         auto n = v.get<int64_t>();
         if (n < INT_MIN || n > INT_MAX) return typeError("selectedIndex", v, "int");
         d.SelectedIndex = static_cast<int>(n);
         return Ok();
       }},
      {"provider_id", text(&Data::ProviderID, "provider_id")},
      {"locale", text(&Data::Locale, "locale")},
      {"routingMode", text(&Data::RoutingMode, "routingMode")},
      {"appRoutingMode", text(&Data::AppRoutingMode, "appRoutingMode")},
      {"tunStack", text(&Data::TunStack, "tunStack")},
      {"preferredIp", text(&Data::PreferredIP, "preferredIp")},
      {"collapsedSources",
       [](const ordered_json& v, Data& d) -> Status {
         if (v.is_null()) {
           d.CollapsedSources.reset();
           return Ok();
         }
         if (!v.is_object()) return typeError("collapsedSources", v, "object");
         CollapsedMap m;
         for (const auto& [k, list] : v.items()) {
           // The key is inserted before its list is checked, so a null list still records the key
           // with an empty vector, which normalize drops.
           auto& out = m[k];
           if (list.is_null()) continue;
           if (!list.is_array()) return typeError("collapsedSources", list, "array");
           for (const auto& s : list) {
             // A null element becomes an empty string, which normalize removes.
             if (s.is_null()) {
               out.emplace_back();
             } else if (s.is_string()) {
               out.push_back(s.get<std::string>());
             } else {
               return typeError("collapsedSources", s, "string");
             }
           }
         }
         // Assigned only after every entry has parsed, so an error leaves this field untouched.
         d.CollapsedSources = std::move(m);
         return Ok();
       }},
      {"logsErrorsOnly",
       [](const ordered_json& v, Data& d) -> Status {
         if (v.is_null()) {
           d.LogsErrorsOnly.reset();
           return Ok();
         }
         if (!v.is_boolean()) return typeError("logsErrorsOnly", v, "bool");
         d.LogsErrorsOnly = v.get<bool>();
         return Ok();
       }},
  };
  return all;
}

// Exact match is tried over the whole table first; the second pass lets "Mode" or "SELECTEDINDEX"
// reach their fields.
const Field* findField(const std::string& key) {
  for (const auto& f : fields()) {
    if (f.key == key) return &f;
  }
  for (const auto& f : fields()) {
    if (EqualFoldASCII(f.key, key)) return &f;
  }
  return nullptr;
}

}  // namespace

Data ZeroData() {
  Data d;
  d.Mode.clear();
  d.SelectedIndex = 0;
  d.Locale.clear();
  d.RoutingMode.clear();
  d.AppRoutingMode.clear();
  d.TunStack.clear();
  d.PreferredIP.clear();
  d.CollapsedSources.reset();
  d.LogsErrorsOnly.reset();
  return d;
}

ordered_json ToJSON(const Data& d) {
  ordered_json j = ordered_json::object();
  j["mode"] = d.Mode;
  j["selectedIndex"] = d.SelectedIndex;
  j["provider_id"] = d.ProviderID;
  j["locale"] = d.Locale;
  j["routingMode"] = d.RoutingMode;
  j["appRoutingMode"] = d.AppRoutingMode;
  j["tunStack"] = d.TunStack;
  j["preferredIp"] = d.PreferredIP;
  // An empty map is written as null, like an absent one, so both read back as absent.
  if (d.CollapsedSources && !d.CollapsedSources->empty()) {
    ordered_json m = ordered_json::object();
    for (const auto& [k, v] : *d.CollapsedSources) m[k] = v;
    j["collapsedSources"] = std::move(m);
  } else {
    j["collapsedSources"] = nullptr;
  }
  if (d.LogsErrorsOnly) {
    j["logsErrorsOnly"] = *d.LogsErrorsOnly;
  } else {
    j["logsErrorsOnly"] = nullptr;
  }
  return j;
}

Status FromJSON(const ordered_json& j, Data& into) {
  if (j.is_null()) return Ok();
  if (!j.is_object()) return Failf("settings: cannot decode {} into a settings record", j.type_name());
  // Keys are applied in object order, so "mode" followed by "Mode" leaves the second value. Fields
  // written before a failing key stay in into; Service::Load throws such a record away.
  for (const auto& [key, value] : j.items()) {
    if (const Field* f = findField(key)) {
      if (auto st = f->set(value, into); !st) return st;
    }
  }
  return Ok();
}

}  // namespace orvo::settings
