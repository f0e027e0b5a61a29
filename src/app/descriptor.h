// The project descriptor embedded at build time (orvo.project.json): only
// info.productVersion is read.
#pragma once

#include <string>
#include <string_view>

namespace orvo::app {

// The trimmed info.productVersion, or "" when the descriptor does not decode
// or carries no such text.
std::string ProductVersion(std::string_view descriptor);

}  // namespace orvo::app
