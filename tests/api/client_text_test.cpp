/*
 * Tests three pure helpers of the client with tables of inputs. validateRequestURL reports "base
 * url not ready" for text without a scheme and host, and "invalid request url" for a bad host,
 * port or control byte. snippet trims text and cuts it at 200 bytes, adding an ellipsis.
 * resolveLang gives "en" only for a trimmed, case-folded "en" and "ru" for everything else,
 * including a missing function.
 */
#include <gtest/gtest.h>

#include "api/client.h"

namespace orvo::api {
namespace {

TEST(ValidateRequestURL, PathAloneIsBaseURLNotReady) {
  auto st = validateRequestURL("/login/send-code");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), R"(api: base url not ready: "/login/send-code")");

  struct Case {
    std::string url;
    std::string wantPrefix;  // empty: valid
  } cases[] = {
      {"http://127.0.0.1:8080/api/client/v1/ping", ""},
      {"  https://api.example.test/api/client/v1/ping\n", ""},
      {"", "api: base url not ready: \"\""},
      {"   ", "api: base url not ready: \"   \""},
      {"example.test/ping", "api: base url not ready"},
      {"http:///ping", "api: base url not ready"},
      {"mailto:someone", "api: base url not ready"},
      {"http://exa mple.test/ping", "api: invalid request url: "},
      {"http://127.0.0.1:99999999/ping", "api: invalid request url: "},
      {"http://x/\x01", "api: invalid request url: "},
  };
  for (const auto& c : cases) {
    auto r = validateRequestURL(c.url);
    if (c.wantPrefix.empty()) {
      EXPECT_TRUE(r) << c.url << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.url;
      EXPECT_TRUE(r.error().message().starts_with(c.wantPrefix)) << c.url << ": " << r.error().message();
    }
  }
}

TEST(Snippet, CutsTrimmedTextAfter200Bytes) {
  EXPECT_EQ(snippet("  {}\n"), "{}");
  std::string exact(200, 'a');
  EXPECT_EQ(snippet(exact), exact);
  EXPECT_EQ(snippet(" " + exact + "b "), exact + "\u2026");
  // The cut counts bytes: a two-byte letter may be split.
  std::string cyr;
  // 150 two-byte letters make 300 bytes, so the 200-byte cut keeps exactly the first 100 letters.
  for (int i = 0; i < 150; ++i) cyr += "\u0436";
  EXPECT_EQ(snippet(cyr), cyr.substr(0, 200) + "\u2026");
}

TEST(ResolveLang, NormalisesToRuOrEn) {
  struct Case {
    std::optional<std::string> lang;
    std::string want;
  } cases[] = {
      {std::nullopt, "ru"}, {"EN ", "en"}, {"de", "ru"}, {" ru", "ru"}, {"", "ru"}, {"en-US", "ru"},
  };
  for (const auto& c : cases) {
    TextFunc f;
    if (c.lang) f = [v = *c.lang] { return v; };
    EXPECT_EQ(resolveLang(f), c.want) << c.lang.value_or("<none>");
  }
}

}  // namespace
}  // namespace orvo::api
