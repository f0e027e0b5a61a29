// Fetching a subscription: the body (one or more engine configurations in
// JSON) and the usage/expiry metadata from the response headers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "contracts/subscription_meta.h"
#include "core/context.h"
#include "core/error.h"
#include "core/http_transport.h"

namespace orvo::vpn {

inline constexpr size_t kSubscriptionBodyLimit = 8u << 20;  // bytes read at most

struct FetchedSubscription {
  std::string body;  // at most kSubscriptionBodyLimit bytes
  contracts::SubscriptionMeta meta;
};

// GET url with the headers "User-Agent", "x-hwid", "Lang" and "Accept",
// over the shared direct transport, within 10 seconds for the whole
// exchange (ctx may end it earlier). Any status outside 200-299 fails with
// "subscription endpoint returned HTTP <code>".
Result<FetchedSubscription> FetchSubscriptionRaw(const Context& ctx, std::string_view url,
                                                 std::string_view hwid, std::string_view lang,
                                                 std::string_view userAgent);
Result<FetchedSubscription> FetchSubscriptionRaw(std::string_view url, std::string_view hwid,
                                                 std::string_view lang, std::string_view userAgent);

// Title, announcement and the "subscription-userinfo" numbers; an expiry
// more than 50 years after nowUnix means none.
contracts::SubscriptionMeta parseSubscriptionMeta(const http::Response& resp, int64_t nowUnix);
contracts::SubscriptionMeta parseSubscriptionMeta(const http::Response& resp);

// The display form of a title: trimmed, and when it starts with "base64:"
// (any case) the decoded text if one of the Base64 forms gives clean UTF-8.
std::string DecodeProfileTitle(std::string_view in);

}  // namespace orvo::vpn
