// The program's own command-line switches; everything else (deep links,
// file names) is passed on to the deep-link handling.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "shell/http_server.h"

namespace orvo::shell {

struct LaunchOptions {
  bool headless = false;
  ListenAddress listen;
  std::vector<std::string> rest;
};

// "--headless", "--listen 127.0.0.1:PORT" / "--listen=127.0.0.1:PORT".
Result<LaunchOptions> ParseLaunchOptions(const std::vector<std::string>& args);

}  // namespace orvo::shell
