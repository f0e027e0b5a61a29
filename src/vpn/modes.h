// Tunnel mode strings: whatever the page or the settings hold becomes
// exactly one of "tun", "proxy" or "tun+proxy".
#pragma once

#include <string>
#include <string_view>

namespace orvo::vpn {

struct ModeFlags {
  bool tun = false;
  bool proxy = false;
};

// Pieces between "+" are trimmed and compared case-sensitively; tun is on
// when named or when proxy is not.
ModeFlags splitModes(std::string_view mode);
std::string normalizeMode(std::string_view mode);

}  // namespace orvo::vpn
