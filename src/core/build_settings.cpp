/*
 * Builds BuildSettings from the generated defaults, then applies each ORVO_* override read through
 * a caller-supplied lookup. Every override is validated, and the first invalid value is returned
 * as the error. GetBuildSettings caches the first load process-wide under a mutex, and
 * SetBuildSettingsForTesting replaces that cache. URLs are checked with libcurl's URL parser and
 * host names with an RE2 pattern.
 */
#include "core/build_settings.h"

#include <cstdlib>
#include <mutex>

#include <curl/curl.h>
#include <re2/re2.h>
#include <unistd.h>

#include "core/strings.h"
#include "orvo/build_defaults.h"

namespace orvo {

bool IsHTTPURL(const std::string& url) {
  CURLU* u = curl_url();
  // curl_url gives null when it cannot allocate, and that counts as not a URL.
  if (!u) return false;
  bool ok = false;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      std::string s = ToLowerASCII(scheme);
      ok = (s == "http" || s == "https") && host[0] != '\0';
    }
    // curl_free does nothing with null, so both are freed even when a get failed.
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return ok;
}

namespace {

Status checkURL(const std::string& var, const std::string& value) {
  if (!IsHTTPURL(value)) return Failf("{}: not an http(s) URL: {:?}", var, value);
  return Ok();
}

std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> out;
  // Blank entries are dropped: "a, ,b" yields {"a", "b"}.
  for (auto& part : Split(s, ",")) {
    std::string t = TrimSpace(part);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

std::mutex gMu;
std::optional<BuildSettings> gSettings;

}  // namespace

Result<BuildSettings> LoadBuildSettings(
    const std::function<std::optional<std::string>(const std::string&)>& getenv) {
  BuildSettings s;
  s.backendURLs = splitList(ORVO_DEFAULT_BACKEND_URLS);
  s.releasePage = ORVO_DEFAULT_RELEASE_PAGE;
  s.siteURL = ORVO_DEFAULT_SITE_URL;
  s.geoURLBase = ORVO_DEFAULT_GEO_URL_BASE;
  s.geoLabel = ORVO_DEFAULT_GEO_LABEL;
  s.connectivityURL = ORVO_DEFAULT_CONNECTIVITY_URL;
  s.traceURL = ORVO_DEFAULT_TRACE_URL;
  s.dnsCheckName = ORVO_DEFAULT_DNS_CHECK_NAME;

  auto get = [&](const char* name) -> std::optional<std::string> {
    auto v = getenv(name);
    if (!v) return std::nullopt;
    // Values are trimmed before any check, so a variable set to spaces counts as set but empty and
    // is then refused by the checks below.
    return TrimSpace(*v);
  };

  if (auto v = get("ORVO_CA_BUNDLE")) {
    // Readability is checked only here, at load time.
    if (v->empty() || access(v->c_str(), R_OK) != 0) {
      return Failf("ORVO_CA_BUNDLE: cannot read CA bundle file {:?}", *v);
    }
    s.caBundle = *v;
  }
  if (auto v = get("ORVO_BACKEND_URLS")) {
    auto urls = splitList(*v);
    // A list of only commas or blanks is an error rather than a fallback to the shipped defaults.
    if (urls.empty()) return Fail("ORVO_BACKEND_URLS: no URL given");
    for (const auto& u : urls) {
      if (auto st = checkURL("ORVO_BACKEND_URLS", u); !st) return std::unexpected(st.error());
    }
    s.backendURLs = std::move(urls);
  }
  struct URLVar {
    const char* name;
    std::string* field;
  } urlVars[] = {
      {"ORVO_RELEASE_PAGE", &s.releasePage}, {"ORVO_SITE_URL", &s.siteURL},
      {"ORVO_GEO_URL_BASE", &s.geoURLBase},  {"ORVO_CONNECTIVITY_URL", &s.connectivityURL},
      {"ORVO_TRACE_URL", &s.traceURL},
  };
  // The five URL variables share one validation path through this table. geoLabel has no entry, so
  // it always keeps its shipped default.
  for (const auto& uv : urlVars) {
    if (auto v = get(uv.name)) {
      if (auto st = checkURL(uv.name, *v); !st) return std::unexpected(st.error());
      *uv.field = *v;
    }
  }
  if (auto v = get("ORVO_DNS_CHECK_NAME")) {
    static const RE2 kHost(
        R"((?i)([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\.)*[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?)");
    // Labels are 1 to 63 characters with no hyphen at either end, and the whole name is at most
    // 253 characters. A trailing dot fails, and so does "a-.b".
    if (v->empty() || v->size() > 253 || !RE2::FullMatch(*v, kHost)) {
      return Failf("ORVO_DNS_CHECK_NAME: not a host name: {:?}", *v);
    }
    s.dnsCheckName = *v;
  }
  return s;
}

Result<BuildSettings> LoadBuildSettingsFromEnvironment() {
  return LoadBuildSettings([](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
  });
}

BuildSettings GetBuildSettings() {
  std::lock_guard lock(gMu);
  // Loaded once per process; later changes to the environment are not seen.
  if (!gSettings) {
    auto loaded = LoadBuildSettingsFromEnvironment();
    // An invalid override was already refused by main(); fall back to the
    // shipped defaults rather than fail deep inside a service.
    gSettings = loaded ? *loaded : *LoadBuildSettings([](const std::string&) { return std::nullopt; });
  }
  return *gSettings;
}

void SetBuildSettingsForTesting(BuildSettings s) {
  std::lock_guard lock(gMu);
  // After this call, GetBuildSettings never reads the environment.
  gSettings = std::move(s);
}

}  // namespace orvo
