// Probing a whole profile: each proxy outbound of its configuration is a
// candidate of its own, and the fastest answer is the profile's latency.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "applog/app_logger.h"
#include "core/json.h"
#include "vpn/config_schema.h"
#include "vpn/ping.h"
#include "vpn/profiles.h"

namespace orvo::vpn {

// (0, false) without a profile, without candidates, for an unknown method
// or when no candidate answered. The logger may be null.
PingResult PingProfile(const ServerProfile* profile, std::string_view method,
                       const applog::AppLogger* logger);

std::vector<pingCandidate> listPingCandidates(const ServerProfile& profile);
// The proxy outbounds worth measuring, in order; one per tag.
std::vector<json> listPingableOutbounds(const NormalizedConfig& cfg);
// The outbound's endpoint and a configuration holding only that outbound.
std::optional<pingCandidate> candidateFromOutbound(const json& outbound);

}  // namespace orvo::vpn
