/*
 * Tests LoadBuildSettings against a fake environment lookup. With nothing set, it yields two
 * backend URLs and default check URLs. Each override is parsed and validated, and a bad one fails
 * with a message that starts with the variable's name.
 */
#include "core/build_settings.h"

#include <map>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Lookup over the given map, where a missing key reads as unset.
Result<BuildSettings> loadWith(std::map<std::string, std::string> env) {
  return LoadBuildSettings([env](const std::string& k) -> std::optional<std::string> {
    auto it = env.find(k);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

TEST(BuildSettings, DefaultsAreUsableURLs) {
  auto s = loadWith({});
  ASSERT_TRUE(s) << s.error().message();
  ASSERT_EQ(s->backendURLs.size(), 2u);
  for (const auto& u : s->backendURLs) {
    EXPECT_TRUE(IsHTTPURL(u)) << u;
    EXPECT_TRUE(u.ends_with("/api/client/v1")) << u;
  }
  EXPECT_TRUE(s->connectivityURL.ends_with("/generate_204"));
  EXPECT_TRUE(s->traceURL.ends_with("/cdn-cgi/trace"));
  EXPECT_TRUE(s->caBundle.empty());
}

TEST(BuildSettings, OverridesAreReadAndValidated) {
  // The URL list is split on commas, each item is trimmed and empty items are dropped, so the
  // trailing comma adds nothing.
  auto s = loadWith(
      {{"ORVO_BACKEND_URLS", " http://127.0.0.1:1/api/client/v1 , http://localhost:2/api/client/v1,"},
       {"ORVO_DNS_CHECK_NAME", "example.test"},
       {"ORVO_TRACE_URL", "http://127.0.0.1:9/cdn-cgi/trace"}});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->backendURLs, (std::vector<std::string>{"http://127.0.0.1:1/api/client/v1",
                                                      "http://localhost:2/api/client/v1"}));
  EXPECT_EQ(s->dnsCheckName, "example.test");

  struct Case {
    std::string var, value;
  } bad[] = {
      {"ORVO_BACKEND_URLS", " , "},
      {"ORVO_BACKEND_URLS", "ftp://x/api"},
      {"ORVO_SITE_URL", "not a url"},
      {"ORVO_GEO_URL_BASE", "file:///etc/"},
      {"ORVO_CA_BUNDLE", "/nonexistent/ca.pem"},
      {"ORVO_DNS_CHECK_NAME", "bad name!"},
  };
  // An all-blank list, a non-HTTP scheme, a missing CA file or an invalid host name each makes
  // loading fail.
  for (const auto& c : bad) {
    auto r = loadWith({{c.var, c.value}});
    ASSERT_FALSE(r) << c.var << "=" << c.value;
    EXPECT_TRUE(r.error().message().starts_with(c.var)) << r.error().message();
  }
}

}  // namespace
}  // namespace orvo
