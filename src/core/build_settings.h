// Build settings: shipped defaults from the generated header, overridable
// at run time through ORVO_* environment variables. Read in one place.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace orvo {

struct BuildSettings {
  std::string caBundle;                  // ORVO_CA_BUNDLE; empty = the system's store
  std::vector<std::string> backendURLs;  // ORVO_BACKEND_URLS (comma-separated)
  std::string releasePage;               // ORVO_RELEASE_PAGE
  std::string siteURL;                   // ORVO_SITE_URL
  std::string geoURLBase;                // ORVO_GEO_URL_BASE (file names are appended)
  std::string geoLabel;
  std::string connectivityURL;  // ORVO_CONNECTIVITY_URL (full ".../generate_204")
  std::string traceURL;         // ORVO_TRACE_URL (full ".../cdn-cgi/trace")
  std::string dnsCheckName;     // ORVO_DNS_CHECK_NAME
};

// Reads the overrides through `getenv` (a test can pass its own) and
// validates them; an invalid value is an error naming the variable.
Result<BuildSettings> LoadBuildSettings(
    const std::function<std::optional<std::string>(const std::string&)>& getenv);
Result<BuildSettings> LoadBuildSettingsFromEnvironment();

// The process-wide settings: loaded from the environment on first use.
// main() calls LoadBuildSettingsFromEnvironment() first to refuse bad values
// with a message; after that this never fails. Tests may replace it.
BuildSettings GetBuildSettings();
void SetBuildSettingsForTesting(BuildSettings s);

// True for an absolute http:// or https:// URL with a host.
bool IsHTTPURL(const std::string& url);

}  // namespace orvo
