// The process-wide application version: "0.0.0" until start-up replaces it
// with the product version of the embedded project descriptor.
#pragma once

#include <string>

namespace orvo {

std::string AppVersion();
void SetAppVersion(std::string v);

}  // namespace orvo
