// The application version reported in the user agent and the About view.
// App sets it once at start from its embedded project descriptor.
#pragma once

#include <string>

namespace orvo {

// "0.0.0" until SetAppVersion is called (or when it was given blank text).
std::string AppVersion();
void SetAppVersion(std::string version);

}  // namespace orvo
