/*
 * Turns a provider's subscription entries into page-ready Subscription records plus one flat list
 * of runnable server profiles, and writes both result types as ordered JSON for the page.
 * buildSubscriptions gets each body through the caller's loader and parses it, through the memo
 * when one is given. It then numbers and tags the profiles. The JSON writers keep a fixed field
 * order and write an absent list as null.
 */
#include <fmt/format.h>

#include "api/parse_memo.h"
#include "api/subscriptions_types.h"
#include "vpn/subscription.h"

namespace orvo::api {

ordered_json subscriptionToJSON(const Subscription& s) {
  ordered_json j = ordered_json::object();
  j["source"] = s.Source;
  j["header"] = s.Header;
  j["tariff_id"] = s.TariffID;
  j["title"] = s.Title;
  j["meta"] = s.Meta;
  // An empty server list becomes null rather than [], so the page cannot tell "no servers" from
  // "no list".
  if (s.Servers.empty()) {
    j["servers"] = nullptr;
  } else {
    ordered_json servers = ordered_json::array();
    for (const auto& srv : s.Servers) servers.push_back(srv);
    j["servers"] = std::move(servers);
  }
  return j;
}

ordered_json getSubscriptionsResultToJSON(const GetSubscriptionsResult& r) {
  ordered_json j = ordered_json::object();
  j["success"] = r.Success;
  if (!r.Msg.empty()) j["msg"] = r.Msg;
  if (r.Data) j["data"] = ordered_json(*r.Data);
  if (r.Subscriptions) {
    ordered_json list = ordered_json::array();
    for (const auto& s : *r.Subscriptions) list.push_back(subscriptionToJSON(s));
    j["subscriptions"] = std::move(list);
  } else {
    j["subscriptions"] = nullptr;
  }
  return j;
}

std::pair<std::vector<Subscription>, std::vector<vpn::ServerProfile>> buildSubscriptions(
    std::string_view providerID, const std::vector<contracts::SubscriptionList>& entries,
    const BodyLoader& loader, const applog::AppLogger& log, parseMemo* memo) {
  std::vector<Subscription> subs;
  std::vector<vpn::ServerProfile> profiles;
  int n = 0;
  for (const auto& entry : entries) {
    LoadedBody loaded = loader(entry);
    if (!loaded.ok) continue;
    loaded.meta.Announce = vpn::DecodeProfileTitle(loaded.meta.Announce);
    // The memo key joins the provider id and the URL with a newline, so the same URL under two
    // providers is memoised separately.
    auto parsed = memo ? memo->Parse(fmt::format("{}\n{}", providerID, entry.URL), loaded.body, log)
                       : vpn::ParseProfilesFromBytes(loaded.body, log);
    if (!parsed) {
      log.Error("subscriptions", "parse_failed", parsed.error().message());
      continue;
    }
    const std::string tariff = entry.TariffID.value_or("");
    log.Info("subscriptions", "profile_loaded",
             fmt::format("servers={} tariff_id={}", parsed->size(), tariff));
    // The title comes from the loaded body's meta, not from the entry.
    Subscription sub{entry.URL, entry.Header, tariff, loaded.meta.Title, loaded.meta, {}};
    sub.Servers.reserve(parsed->size());
    for (auto& p : *parsed) {
      // n runs across every entry, so indices stay unique over the whole provider: bodies with 3
      // and 2 profiles give 0–2 and 3–4. Skipped entries use no numbers.
      p.Index = n++;
      p.ProviderID = std::string(providerID);
      // The summary is taken before p is moved into profiles.
      sub.Servers.push_back(p.Summary());
      profiles.push_back(std::move(p));
    }
    subs.push_back(std::move(sub));
  }
  return {std::move(subs), std::move(profiles)};
}

}  // namespace orvo::api
