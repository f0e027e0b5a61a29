/*
 * Pins SanitizeAppMessage's redaction by example. Bearer tokens, e-mail local parts, URLs, IPv4
 * and IPv6 addresses with or without ports, localhost, domain names and slash paths become
 * "[redacted]". Bare file names with extensions and plain words pass through unchanged. The cases
 * also fix how steps interact: e-mail masking runs before the domain step, and a path that is
 * glued to a preceding word is kept.
 */
#include "helpers/sanitize.h"

#include <gtest/gtest.h>

namespace orvo::helpers {
namespace {

TEST(SanitizeAppMessage, RedactsSecretsAddressesAndPaths) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"bearer token", "Authorization: Bearer abc.def", "Authorization: Bearer [redacted]"},
      {"bearer any case", "bearer\tXYZ-1 rest", "Bearer [redacted] rest"},
      // The local part is masked by the e-mail step, the domain then goes
      // with the domain-name step.
      {"e-mail", "code sent to john.doe+x@mail.example.com ok", "code sent to ***@[redacted] ok"},
      {"url", "GET https://api.example.com/v1/ping?x=1) failed", "GET [redacted]) failed"},
      {"url in quotes", "url=\"http://a.b/c\"", "url=\"[redacted]\""},
      {"ipv4 with port", "dial tcp 127.0.0.1:10808: refused", "dial tcp [redacted]: refused"},
      {"ipv4 bare", "server 10.0.0.255 down", "server [redacted] down"},
      {"ipv6 bracketed", "dial [2001:db8::1]:443 x", "dial [redacted] x"},
      {"ipv6 plain", "addr 2001:db8:0:1::5 up", "addr [redacted] up"},
      // Needs two "hex:" groups in a row, so a compressed form right after
      // the first group is left alone.
      {"ipv6 compressed early", "addr fe80::1 up", "addr fe80::1 up"},
      {"time of day eaten by ipv6 pattern", "at 12:34:56 done", "at [redacted] done"},
      {"localhost", "connect LOCALHOST:8080 now", "connect [redacted] now"},
      {"slash path keeps preceding char", "GET /api/client/v1/ping", "GET [redacted]"},
      {"path after colon", "open:/etc/passwd", "open:[redacted]"},
      {"path glued to word stays", "a/b/c", "a/b/c"},
      {"host with port", "host example.org:443 down", "host [redacted] down"},
      {"domain", "resolve vpn.example.net failed", "resolve [redacted] failed"},
      {"file names kept", "failed to start xray.exe: geoip.dat missing",
       "failed to start xray.exe: geoip.dat missing"},
      {"data file names kept", "read settings.enc and config.JSON and wintun.dll",
       "read settings.enc and config.JSON and wintun.dll"},
      {"plain words untouched", "nothing to hide here", "nothing to hide here"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeAppMessage(c.in), c.want) << c.name;
}

// The domain is taken after the last @. An empty local part or no @ at all yields the generic
// "[email]".
TEST(MaskEmail, MasksLocalPart) {
  EXPECT_EQ(maskEmail("a@b.cc"), "***@b.cc");
  EXPECT_EQ(maskEmail("x@y@z.org"), "***@z.org");
  EXPECT_EQ(maskEmail("@b.cc"), "[email]");
  EXPECT_EQ(maskEmail("nobody"), "[email]");
}

}  // namespace
}  // namespace orvo::helpers
