// Rewrites a provider's engine configuration so the engine listens where
// the rest of the program expects, sniffs destinations, resolves names, logs
// at a fixed level and follows the user's routing choices.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "vpn/routing_opts.h"

namespace orvo::vpn {

// The runnable configuration: JSON indented by two spaces, members of every
// object in ascending name order, everything not rewritten passed through.
// Fails only when raw is not a JSON object.
Result<std::string> normalizeXrayConfig(std::string_view raw, int socksPort, int httpPort,
                                        const RoutingOptions& opts);

// The steps, each changing its argument in place.
void ensureXrayInboundSniffing(json& inbound);
void ensureXraySocksSettings(json& inbound);
void ensureXrayDNS(json& cfg, const RoutingOptions& opts);
void ensureXrayDefaultRouting(json& cfg, const RoutingOptions& opts);
void applyRoutingOptions(json& cfg, const RoutingOptions& opts);

}  // namespace orvo::vpn
