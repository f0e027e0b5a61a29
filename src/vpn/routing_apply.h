// Turning the user's rule lines into engine routing rules and writing them
// into a decoded engine configuration (a JSON object changed in place).
// None of these fail; they take no lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace orvo::vpn {

// The mode's whole routing: one catch-all to the primary outbound.
void applyXrayDisabledRouting(json& cfg);
// Listed destinations go direct, everything else through the tunnel.
void applyXrayCustomRouting(json& cfg, const std::vector<std::string>& lines);
// Listed destinations go through the tunnel, everything else direct.
void applyXrayCustomProxyRouting(json& cfg, const std::vector<std::string>& lines);
// Puts one "block" rule per line in front of the existing rules.
void applyXrayBlockRouting(json& cfg, const std::vector<std::string>& lines);
// Replaces "routing" with the lines' rules to ruleTag, then a catch-all to
// catchAllTag.
void applyXrayRulesRouting(json& cfg, const std::vector<std::string>& lines, const std::string& ruleTag,
                           const std::string& catchAllTag);

void ensureXrayDirectOutbound(json& cfg);
void ensureXrayBlockOutbound(json& cfg);
// The trimmed tag of the first tagged proxy outbound, else "proxy".
std::string firstXrayPrimaryOutboundTag(const json& cfg);

// "ip:<entry>" (prefix in any case) gives an "ip" rule, any other line a
// "domain" rule with the line whole; an empty line gives nothing.
std::optional<json> xrayRuleFromLine(std::string_view line, const std::string& outboundTag);

// Protocols that never carry the user's traffic to a server.
bool isXrayAuxProtocol(std::string_view lowerProtocol);

}  // namespace orvo::vpn
