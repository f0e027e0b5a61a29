// Reading the routing rules a provider's configuration already carries back
// out as rule lines, so the user can see and copy them. Never fails: any
// problem gives an empty list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace orvo::vpn {

// Lines of the rules whose "outboundTag" is "direct" (ignoring case).
std::vector<std::string> ExtractDirectRules(std::string_view raw);
// Lines of every rule not sent to "direct" or "block", untagged ones included.
std::vector<std::string> ExtractProxyRules(std::string_view raw);
// Lines of the rules whose "outboundTag" is "block" (ignoring case).
std::vector<std::string> ExtractBlockRules(std::string_view raw);

// One rule's domain entries as they stand, then "ip:" entries, then
// "geosite:" entries; appended to out.
void xrayMatchersToLines(const json& rule, std::vector<std::string>& out);
// A matcher written as an array of texts or a single text: trimmed, empty
// and non-text entries dropped.
std::vector<std::string> anyStringSlice(const json* v);

}  // namespace orvo::vpn
