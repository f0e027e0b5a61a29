// What the page receives for a provider's subscriptions, and the merge step
// shared by backend and imported providers.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "applog/app_logger.h"
#include "contracts/contracts.h"
#include "core/json.h"
#include "vpn/profiles.h"

namespace orvo::api {

struct Subscription {
  std::string Source;  // the subscription URL; its identity for the page
  std::string Header;
  std::string TariffID;  // empty when the backend gave none
  std::string Title;
  contracts::SubscriptionMeta Meta;
  // One per profile of the body; written as null when the body has none.
  std::vector<vpn::ServerSummary> Servers;
};

struct GetSubscriptionsResult {
  bool Success = false;
  std::string Msg;           // omitted when empty
  std::optional<json> Data;  // omitted when absent
  // nullopt is written as null ("no subscriptions"), an empty list as [].
  std::optional<std::vector<Subscription>> Subscriptions;
};

ordered_json subscriptionToJSON(const Subscription& s);
ordered_json getSubscriptionsResultToJSON(const GetSubscriptionsResult& r);

// A body for one subscription entry, from the network or a cache.
struct LoadedBody {
  bool ok = false;
  std::string body;
  contracts::SubscriptionMeta meta;
};
using BodyLoader = std::function<LoadedBody(const contracts::SubscriptionList& entry)>;

class parseMemo;

// Loads and parses every entry in order. Entries whose body cannot be loaded
// or parsed yield nothing; profiles are numbered 0, 1, 2, ... across all
// subscriptions and tagged with the provider id. With a memo, unchanged
// bodies are not parsed again.
std::pair<std::vector<Subscription>, std::vector<vpn::ServerProfile>> buildSubscriptions(
    std::string_view providerID, const std::vector<contracts::SubscriptionList>& entries,
    const BodyLoader& loader, const applog::AppLogger& log, parseMemo* memo = nullptr);

}  // namespace orvo::api
