// The private file an engine reads its configuration from: a fresh
// directory "orvo-XXXXXX" (mode 0700) in the system's temporary directory
// per engine start, holding "config.json" (mode 0600).
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace orvo::vpn {

// Returns the path of the written file.
Result<std::string> writeTempConfig(std::string_view data);

// Removes the file and, when its directory is one of ours ("orvo-..."), the
// directory with it. An empty path does nothing; errors are ignored.
void cleanupTempConfig(const std::string& path);

}  // namespace orvo::vpn
