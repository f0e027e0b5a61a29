/*
 * Turns a mode string into tun/proxy flags and back into canonical text. normalizeMode relies on
 * splitModes never returning both flags false.
 */
#include "vpn/modes.h"

#include "core/strings.h"

namespace orvo::vpn {

ModeFlags splitModes(std::string_view mode) {
  bool tun = false;
  bool proxy = false;
  for (const auto& piece : Split(mode, "+")) {
    std::string_view p = TrimSpaceView(piece);
    if (p == "tun") tun = true;
    if (p == "proxy") proxy = true;
  }
  // Example: "" or "foo" gives tun only, "proxy" gives proxy only, and " proxy + tun " gives both.
  return {tun || !proxy, proxy};
}

std::string normalizeMode(std::string_view mode) {
  auto [tun, proxy] = splitModes(mode);
  if (tun && proxy) return "tun+proxy";
  if (proxy) return "proxy";
  return "tun";
}

}  // namespace orvo::vpn
