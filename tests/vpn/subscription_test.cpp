/*
 * Tests FetchSubscriptionRaw against a loopback HTTP server, and the header parsing that fills
 * SubscriptionMeta. The fetch trims the URL, checks its scheme, sends identifying headers, follows
 * redirects, judges only the final status, and silently cuts the body at kSubscriptionBodyLimit.
 * parseSubscriptionMeta reads the userinfo counters and the title and announce headers;
 * DecodeProfileTitle and DecodeBase64 handle the base64 forms. Expected encodings come from the
 * local b64 helper, not from the decoder under test.
 */
#include "vpn/subscription.h"

#include <gtest/gtest.h>

#include "core/base64.h"
#include "support/loopback_server.h"
#include "vpn/profiles.h"

namespace orvo::vpn {
namespace {

using testsupport::LoopbackServer;

// Standard padded base64. Each full 3-byte group packs into 24 bits, and four 6-bit slices index
// the alphabet. One leftover byte gives two characters plus "==", two give three plus "=". Example
// "ab": the loop is skipped, n = 0x616200, and the slices 24, 22 and 8 give "YWI=", matching the
// DecodeBase64 table.
std::string b64(std::string_view s) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // The test i + 2 < size reads a triple only when three bytes remain, and it cannot underflow:
  // empty input skips both branches and returns "".
  for (; i + 2 < s.size(); i += 3) {
    uint32_t n = (uint8_t(s[i]) << 16) | (uint8_t(s[i + 1]) << 8) | uint8_t(s[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += a[(n >> k) & 63];
  }
  if (i + 1 == s.size()) {
    uint32_t n = uint8_t(s[i]) << 16;
    out += a[(n >> 18) & 63], out += a[(n >> 12) & 63], out += "==";
  } else if (i + 2 == s.size()) {
    uint32_t n = (uint8_t(s[i]) << 16) | (uint8_t(s[i + 1]) << 8);
    out += a[(n >> 18) & 63], out += a[(n >> 12) & 63], out += a[(n >> 6) & 63], out += '=';
  }
  return out;
}

const char* kConfig =
    R"({"remarks":"NL","outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"nl.example","port":443}]}}]})";

TEST(FetchSubscriptionRaw, SendsItsHeadersAndReadsBodyAndMeta) {
  httplib::Headers seen;
  LoopbackServer srv;
  srv.server().Get("/sub", [&](const httplib::Request& req, httplib::Response& res) {
    seen = req.headers;
    res.set_header("Profile-Title", "base64:" + b64("Мой VPN"));
    res.set_header("Subscription-Userinfo", "upload=1; download=2; total=3; expire=4");
    res.set_content(kConfig, "application/json");
  });
  srv.Start();

  // The URL has leading spaces and a trailing newline, so it must be trimmed. The title arrives
  // base64-encoded and must come back decoded.
  auto r = FetchSubscriptionRaw("  " + srv.URL("/sub") + "\n", "hw-1", "en", "agent/1");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, kConfig);
  EXPECT_EQ(r->meta, (contracts::SubscriptionMeta{"Мой VPN", "", 1, 2, 3, 4}));
  // This yields "<absent>" unless the header was sent exactly once, so a duplicated header also
  // fails.
  auto one = [&](const char* name) { return seen.count(name) == 1 ? seen.find(name)->second : "<absent>"; };
  EXPECT_EQ(one("User-Agent"), "agent/1");
  EXPECT_EQ(one("x-hwid"), "hw-1");
  EXPECT_EQ(one("Lang"), "en");
  EXPECT_EQ(one("Accept"), "application/json, text/plain, */*");
}

TEST(FetchSubscriptionRaw, StatusRuleAppliesToTheFinalResponse) {
  // Redirects are followed, and the status rule sees only the last hop. /moved goes to /moved2 and
  // then to /missing, so it reports 404, while /hop reaches /ok and succeeds. A 204 with no body
  // is not an error.
  LoopbackServer srv;
  srv.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("gone", "text/plain");
  });
  srv.server().Get("/broken", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  srv.server().Get("/moved",
                   [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/moved2"); });
  srv.server().Get("/moved2",
                   [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/missing"); });
  srv.server().Get("/hop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok"); });
  srv.server().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kConfig, "application/json");
  });
  srv.server().Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  srv.Start();

  struct Case {
    std::string path, wantErr;
  } cases[] = {
      {"/missing", "subscription endpoint returned HTTP 404"},
      {"/broken", "subscription endpoint returned HTTP 500"},
      {"/moved", "subscription endpoint returned HTTP 404"},
      {"/hop", ""},
      {"/empty", ""},
  };
  for (const auto& c : cases) {
    auto r = FetchSubscriptionRaw(srv.URL(c.path), "", "", "");
    if (c.wantErr.empty()) {
      EXPECT_TRUE(r) << c.path << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error().message(), c.wantErr) << c.path;
    }
  }
}

TEST(FetchSubscriptionRaw, RefusesUrlsThatAreNotHttp) {
  struct Case {
    std::string url, want;
  } cases[] = {
      {"", "subscription URL is empty"},
      {" \t\n", "subscription URL is empty"},
      {"HTTPS://example.com/sub", "subscription URL must be http or https"},
      {"ftp://example.com/sub", "subscription URL must be http or https"},
      {"example.com/sub", "subscription URL must be http or https"},
  };
  for (const auto& c : cases) {
    auto r = FetchSubscriptionRaw(c.url, "", "", "");
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().message(), c.want) << c.url;
  }
}

TEST(FetchSubscriptionRaw, CutsTheBodyAtEightMiB) {
  // A valid array of configurations, 10 MiB long.
  std::string body = "[";
  while (body.size() < (10u << 20)) body += std::string(kConfig) + ",";
  // Turns the final comma into the closing bracket, so the full body is valid JSON.
  body.back() = ']';
  LoopbackServer srv;
  srv.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json");
  });
  srv.Start();

  // The fetch itself succeeds and returns exactly the first kSubscriptionBodyLimit bytes. The cut
  // only shows up later, when ParseProfilesFromBytes rejects the now-broken JSON.
  auto r = FetchSubscriptionRaw(srv.URL("/big"), "", "", "");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->body.size(), kSubscriptionBodyLimit);
  EXPECT_EQ(r->body, body.substr(0, kSubscriptionBodyLimit));
  auto profiles = ParseProfilesFromBytes(r->body);
  ASSERT_FALSE(profiles);
  EXPECT_TRUE(r->body.size() > 0 &&
              profiles.error().message().starts_with("subscription is not valid JSON config array: "))
      << profiles.error().message();
}

TEST(FetchSubscriptionRaw, ContextDeadlineEndsAStalledFetch) {
  LoopbackServer srv;
  srv.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    // The handler blocks until the server stops, so only the 300 ms context deadline can end the
    // request. The error must match ErrRequestCanceled.
    srv.StallUntilStopped();
    res.set_content(kConfig, "application/json");
  });
  srv.Start();
  auto ctx = Context::Background().WithTimeout(std::chrono::milliseconds(300));
  auto r = FetchSubscriptionRaw(ctx, srv.URL("/stall"), "", "", "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(http::ErrRequestCanceled())) << r.error().message();
}

TEST(ParseSubscriptionMeta, ReadsTheUserinfoHeader) {
  // A fixed clock makes the expiry bounds exact. Pairs may be split by ';' or ',', keys ignore
  // case, spaces around '=' are trimmed, and "+20" and negatives parse. A later duplicate wins,
  // pairs with no '=' or a second '=' are ignored, and a value above INT64_MAX is dropped. An
  // expiry past kNow + 1'576'800'000 becomes 0, but one exactly at that bound is kept.
  constexpr int64_t kNow = 1'700'000'000;
  struct Case {
    std::string userinfo;
    int64_t up, down, total, expire;
  } cases[] = {
      {"upload=1; download=2; total=3; expire=4", 1, 2, 3, 4},
      {"upload=1, download=2;total=abc", 1, 2, 0, 0},
      {"  Upload = 10 ;; ,DOWNLOAD=+20; total=-5 ", 10, 20, -5, 0},
      {"upload=1;upload=7", 7, 0, 0, 0},
      {"upload; download==3; total=4=5; other=9", 0, 0, 0, 0},
      {"total=9223372036854775807; upload=9223372036854775808", 0, 0, INT64_MAX, 0},
      {"expire=7258118400", 0, 0, 0, 0},  // the year 2200: no expiry
      {"expire=" + std::to_string(kNow + 1'576'800'000), 0, 0, 0, kNow + 1'576'800'000},
      {"expire=" + std::to_string(kNow + 1'576'800'001), 0, 0, 0, 0},
      {"expire=-1", 0, 0, 0, -1},
      {"", 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    http::Response resp;
    resp.headers = {{"subscription-userinfo", c.userinfo}};
    auto m = parseSubscriptionMeta(resp, kNow);
    EXPECT_EQ(m.UploadBytes, c.up) << c.userinfo;
    EXPECT_EQ(m.DownloadBytes, c.down) << c.userinfo;
    EXPECT_EQ(m.TotalBytes, c.total) << c.userinfo;
    EXPECT_EQ(m.ExpireAt, c.expire) << c.userinfo;
  }
}

TEST(ParseSubscriptionMeta, DecodesTitleAndAnnounceAnyCase) {
  // Header names match regardless of case, a plain title is trimmed, and Announce is decoded the
  // same way as the title.
  http::Response resp;
  resp.headers = {{"PROFILE-TITLE", "  Plain title "}, {"Announce", "base64:" + b64("News!")}};
  auto m = parseSubscriptionMeta(resp, 0);
  EXPECT_EQ(m.Title, "Plain title");
  EXPECT_EQ(m.Announce, "News!");
}

TEST(DecodeProfileTitle, Table) {
  std::string name = "Сервер 🚀";
  std::string std64 = b64(name);
  const std::string ctl = "bad\x01!";
  const std::string c1 = "c\xC2\x85!";
  // If std64 has no '=', find returns npos and substr keeps the whole string.
  std::string noPad = std64.substr(0, std64.find('='));
  std::string url64 = std64;
  // Maps '+' to '-' and '/' to '_' to build the URL-safe form of the same payload.
  for (char& c : url64) c = c == '+' ? '-' : c == '/' ? '_' : c;
  // The prefix ignores case, whitespace inside the payload is skipped, padding is optional, both
  // alphabets decode, and the decoded text is trimmed. The whole input comes back unchanged when
  // the payload is not base64, or decodes to control characters other than tab, to invalid UTF-8,
  // or to blank text. An empty payload gives "", and input without the prefix is only trimmed.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"base64:" + std64, name},
      {"BASE64:" + std64, name},
      {"  base64:  " + std64.substr(0, 4) + " \n" + std64.substr(4) + "  ", name},
      {"base64:" + noPad, name},
      {"base64:" + b64("?\?>>"), "?\?>>"},  // "Pz8+Pg==": the standard alphabet
      {"base64:Pz8-Pg", "?\?>>"},           // URL-safe, unpadded
      {"base64:" + b64("  padded  "), "padded"},
      {"base64:not base64!", "base64:not base64!"},
      {"base64:   ", ""},
      {"base64:", ""},
      {"base64:" + b64(ctl), "base64:" + b64(ctl)},
      {"base64:" + b64(c1), "base64:" + b64(c1)},  // U+0085 inside: a C1 control
      {"base64:" + b64("tab\tok"), "tab\tok"},
      {"base64:" + b64("\xff\xfe"), "base64:" + b64("\xff\xfe")},  // not UTF-8
      {"base64:" + b64("   "), "base64:" + b64("   ")},            // blank once decoded
      {std64, std64},                                              // no prefix: never decoded
      {"  title  ", "title"},
      {"base6", "base6"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeProfileTitle(c.in), c.want) << c.in;
}

TEST(DecodeBase64, FormsAreStrict) {
  struct Case {
    std::string in;
    Base64Encoding enc;
    bool ok;
    std::string want;
  } cases[] = {
      {"YWJj", Base64Encoding::Std, true, "abc"},      {"YWI=", Base64Encoding::Std, true, "ab"},
      {"YWI", Base64Encoding::Std, false, ""},         {"YWI", Base64Encoding::RawStd, true, "ab"},
      {"YWI=", Base64Encoding::RawStd, false, ""},     {"Y===", Base64Encoding::Std, false, ""},
      {"YQ==YQ==", Base64Encoding::Std, false, ""},    {"Y", Base64Encoding::RawStd, false, ""},
      {"-_8=", Base64Encoding::URL, true, "\xfb\xff"}, {"-_8=", Base64Encoding::Std, false, ""},
      {"+/8", Base64Encoding::RawURL, false, ""},      {"", Base64Encoding::Std, true, ""},
  };
  for (const auto& c : cases) {
    auto r = DecodeBase64(c.in, c.enc);
    EXPECT_EQ(r.has_value(), c.ok) << c.in << " form " << static_cast<int>(c.enc);
    // Values are compared only when the call succeeds and success was expected; a mismatch in
    // success is already reported above.
    if (r && c.ok) {
      EXPECT_EQ(*r, c.want) << c.in;
    }
  }
}

}  // namespace
}  // namespace orvo::vpn
