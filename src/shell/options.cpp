/*
 * Walks the arguments once: it takes --headless and both forms of --listen, and keeps every other
 * argument, in order, in rest. A later --listen overrides an earlier one, and a bad address stops
 * parsing.
 */
#include "shell/options.h"

namespace orvo::shell {

Result<LaunchOptions> ParseLaunchOptions(const std::vector<std::string>& args) {
  LaunchOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--headless") {
      o.headless = true;
    } else if (a == "--listen" || a.starts_with("--listen=")) {
      std::string value;
      if (a == "--listen") {
        if (i + 1 >= args.size()) return Fail("--listen needs 127.0.0.1:PORT");
        value = args[++i];
      } else {
        value = a.substr(9);
      }
      auto addr = ParseListenAddress(value);
      if (!addr) return std::unexpected(addr.error());
      o.listen = *addr;
    } else {
      o.rest.push_back(a);
    }
  }
  return o;
}

}  // namespace orvo::shell
