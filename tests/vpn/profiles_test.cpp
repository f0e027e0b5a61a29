/*
 * Tests parsing of subscription bodies into server profiles, deriving display fields from a
 * configuration, JSON output of profiles and normalisation of mode strings. ParseProfilesFromBytes
 * accepts a single JSON object or an array of them. It keeps each element's exact bytes as Raw and
 * passes each to profileFromConfig, which fills the summary fields. Skipped elements are warned
 * about only when a logger is passed.
 */
#include "vpn/profiles.h"

#include <gtest/gtest.h>

#include "vpn/modes.h"

namespace orvo::vpn {
namespace {

TEST(ParseProfilesFromBytes, SingleObjectIsAListOfOneWithItsExactBytes) {
  // Escapes, spacing, member order and "1.50" would all change if re-encoded.
  std::string cfg =
      "{ \"remarks\" : \"caf\\u00e9\",\n  \"z\": 1.50, \"outbounds\":[{\"protocol\":\"trojan\",\n"
      "\"settings\":{\"servers\":[{\"address\":\"t.example\",\"port\":443}]}}] }";
  auto r = ParseProfilesFromBytes("\n  " + cfg + "\t\n");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].Index, 0);
  EXPECT_EQ((*r)[0].Raw, cfg);
  EXPECT_EQ((*r)[0].Name, "café");
  EXPECT_EQ((*r)[0].Address, "t.example");
}

TEST(ParseProfilesFromBytes, ArrayElementsKeepTheirBytesAndDenseIndices) {
  // Brackets, braces and escaped quotes inside strings must not confuse the splitting of array
  // elements.
  std::string a =
      R"({"remarks":"a]\"}[","outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"a","port":1}]}}]})";
  std::string bad = R"({"outbounds":[{"protocol":"freedom"}]})";
  std::string b =
      R"({"remarks":"b\\","tags":["[{\"",""],"outbounds":[{"protocol":"vmess","settings":{"vnext":[{"address":"b","port":2}]}}],"x":[[],{}]})";
  auto log = applog::AppLogger::New();
  // Elements are separated with spaces, a newline and CRLF. The freedom-only config, 5, "s" and
  // null are skipped, so b gets Index 1 even though it is the sixth element.
  auto r = ParseProfilesFromBytes("[" + a + " ,\n" + bad + ", 5 ,\"s\",null,\r\n" + b + "]", log);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].Raw, a);
  EXPECT_EQ((*r)[0].Name, "a]\"}[");
  EXPECT_EQ((*r)[1].Raw, b);
  EXPECT_EQ((*r)[1].Index, 1);
  EXPECT_EQ((*r)[1].Name, "b\\");

  auto entries = log.Entries();
  std::vector<std::string> skipped;
  for (const auto& e : entries) {
    EXPECT_EQ(e.Category, "app");
    EXPECT_EQ(e.Level, "warn");
    skipped.push_back(e.Message);
  }
  // One warning for each of the four skipped elements; the first names the reason the freedom-only
  // config was refused.
  ASSERT_EQ(skipped.size(), 4u);
  EXPECT_NE(skipped[0].find("profile_skipped"), std::string::npos) << skipped[0];
  EXPECT_NE(skipped[0].find("xray config has no usable outbound"), std::string::npos) << skipped[0];
}

TEST(ParseProfilesFromBytes, BrokenThenGoodGivesOneProfileAndOneWarning) {
  auto log = applog::AppLogger::New();
  // An outbounds member that is not an array is skipped; the vless outbound with no settings still
  // gives a profile and takes index 0.
  auto r = ParseProfilesFromBytes(R"([{"outbounds":"nope"},{"outbounds":[{"protocol":"vless"}]}])", log);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].Index, 0);
  EXPECT_EQ(log.Entries().size(), 1u);
  // Without a logger the skip is silent.
  EXPECT_TRUE(ParseProfilesFromBytes(R"([{"outbounds":"nope"},{"outbounds":[{"protocol":"vless"}]}])"));
}

// Share links and base64 text are refused as non-JSON. Malformed JSON and trailing data keep the
// decoder's message after a fixed prefix. JSON that yields no usable profile gets its own message.
TEST(ParseProfilesFromBytes, BodyErrors) {
  struct Case {
    std::string body, want;
    bool prefixOnly = false;
  } cases[] = {
      {"", "subscription body is empty"},
      {" \n\t ", "subscription body is empty"},
      {"vless://uuid@host:443#name", "subscription body must be JSON config"},
      {"dmxlc3M6Ly8=", "subscription body must be JSON config"},
      {"[{\"outbounds\":[]}", "subscription is not valid JSON config array: ", true},
      {"{\"a\":1} {\"b\":2}", "subscription is not valid JSON config array: ", true},
      {"[1] x", "subscription is not valid JSON config array: ", true},
      {"[]", "subscription did not contain usable profiles"},
      {"[1, \"x\", [], {}]", "subscription did not contain usable profiles"},
      {R"({"outbounds":[{"protocol":"freedom"}]})", "subscription did not contain usable profiles"},
  };
  for (const auto& c : cases) {
    auto r = ParseProfilesFromBytes(c.body);
    ASSERT_FALSE(r) << c.body;
    if (c.prefixOnly) {
      EXPECT_TRUE(r.error().message().starts_with(c.want)) << r.error().message();
      EXPECT_GT(r.error().message().size(), c.want.size()) << "the decoder's message is kept";
    } else {
      EXPECT_EQ(r.error().message(), c.want) << c.body;
    }
  }
}

TEST(ProfileFromConfig, DerivesDisplayFields) {
  struct Case {
    const char* what;
    std::string cfg;
    ServerSummary want;  // Index is not checked
  } cases[] = {
      {"system outbounds are passed over",
       R"({"outbounds":[{"protocol":"freedom"},{"protocol":"blackhole"},{"protocol":"VLESS ","settings":{"vnext":[{"address":" v.example ","port":"443","users":[{"flow":" xtls-rprx-vision "}]}]},"streamSettings":{"network":"WS","security":"tls"}}]})",
       {0, "Profile", "", "v.example", 443, "xray", "vless", "WS", "tls", "xtls-rprx-vision"}},
      {"blank remarks, no stream settings",
       R"({"remarks":"   ","outbounds":[{"protocol":"vmess","settings":{"vnext":[{"address":"m","port":443.9}]}}]})",
       {0, "Profile", "", "m", 443, "xray", "vmess", "tcp", "none", ""}},
      {"shadowsocks server list",
       R"({"remarks":" SS ","meta":{"serverDescription":"  fast  "},"outbounds":[{"protocol":"shadowsocks","settings":{"servers":[{"address":"s.example","port":"8388","method":"chacha20-ietf-poly1305"}]}}]})",
       {0, "SS", "fast", "s.example", 8388, "xray", "shadowsocks", "tcp", "none", "chacha20-ietf-poly1305"}},
      {"servers win over vnext; a vnext flow beats the method",
       R"({"outbounds":[{"protocol":"x","settings":{"vnext":[{"address":"v","port":1,"users":[{"flow":"f"}]}],"servers":[{"address":"s","port":2,"method":"m"}]}}]})",
       {0, "Profile", "", "s", 2, "xray", "x", "tcp", "none", "f"}},
      {"the settings object's own address and port",
       R"({"outbounds":[{"protocol":"socks","settings":{"address":" own ","port":"1080"}}]})",
       {0, "Profile", "", "own", 1080, "xray", "socks", "tcp", "none", ""}},
      {"non-positive ports fall through to the own port",
       R"({"outbounds":[{"protocol":"x","settings":{"vnext":[{"address":"v","port":0}],"port":-3}}]})",
       {0, "Profile", "", "v", -3, "xray", "x", "tcp", "none", ""}},
      {"only the first vnext, users and servers entries count",
       R"({"outbounds":[{"protocol":"x","settings":{"vnext":["skip",{"address":"second"}],"servers":[]}}]})",
       {0, "Profile", "", "", 0, "xray", "x", "tcp", "none", ""}},
      {"non-text meta, remarks and stream members are ignored",
       R"({"remarks":5,"meta":"m","outbounds":[{"protocol":"x","streamSettings":{"network":1,"security":null}}]})",
       {0, "Profile", "", "", 0, "xray", "x", "tcp", "none", ""}},
      {"later outbounds are never looked at",
       R"({"outbounds":[{"protocol":"dns"},{"protocol":"trojan"},{"protocol":"vless","settings":{"address":"late"}}]})",
       {0, "Profile", "", "", 0, "xray", "trojan", "tcp", "none", ""}},
  };
  for (const auto& c : cases) {
    auto p = profileFromConfig(c.cfg);
    ASSERT_TRUE(p) << c.what << ": " << p.error().message();
    EXPECT_EQ(p->Summary(), c.want) << c.what;
    EXPECT_EQ(p->Raw, c.cfg) << c.what;
  }
}

TEST(ProfileFromConfig, Errors) {
  struct Case {
    std::string cfg, want;
  } cases[] = {
      {"", "empty config"},
      {R"({"outbounds":[{"tag":"x"}]})", "unknown config engine"},
      {R"({"outbounds":[]})", "config has no outbounds"},
      {R"({"outbounds":[{"protocol":"freedom"}]})", "xray config has no usable outbound"},
      {R"({"outbounds":[{"protocol":" "},{"protocol":"Loopback"},{"protocol":"dns"}]})",
       "xray config has no usable outbound"},
  };
  for (const auto& c : cases) {
    auto p = profileFromConfig(c.cfg);
    ASSERT_FALSE(p) << c.cfg;
    EXPECT_EQ(p.error().message(), c.want) << c.cfg;
  }
}

TEST(ExtractXrayEndpoint, NullSafeAndOnlyFillsWhatItFinds) {
  ServerProfile p;
  p.Address = "keep";
  p.Port = 9;
  // Null settings or a null profile are ignored. A blank address and a non-numeric port leave the
  // profile's existing values in place.
  extractXrayEndpoint(nullptr, &p);
  json settings = json::parse(R"({"vnext":[{"address":"  ","port":"x"}]})");
  extractXrayEndpoint(&settings, nullptr);
  extractXrayEndpoint(&settings, &p);
  EXPECT_EQ(p.Address, "keep");
  EXPECT_EQ(p.Port, 9);
}

TEST(ServerProfile, JsonFormsLeaveTheConfigurationOut) {
  auto r = ParseProfilesFromBytes(
      R"({"remarks":"n","outbounds":[{"protocol":"vless","settings":{"address":"secret-host-in-raw-only"}}],"secretKey":"k"})");
  ASSERT_TRUE(r);
  ServerProfile p = (*r)[0];
  p.ProviderID = "prov";
  // The full JSON form has 11 members, including provider_id and index, but nothing from the
  // configuration text, so members such as secretKey do not appear.
  json full = p;
  EXPECT_EQ(full["provider_id"], "prov");
  EXPECT_EQ(full["index"], 0);
  EXPECT_EQ(full.size(), 11u);
  EXPECT_EQ(full.dump().find("secretKey"), std::string::npos);
  // The summary has the full form's members minus provider_id, and ordered_json shows that index
  // comes first.
  ordered_json summary = p.Summary();
  EXPECT_EQ(summary.size(), 10u);
  EXPECT_FALSE(summary.contains("provider_id"));
  EXPECT_EQ(summary.begin().key(), "index");
}

TEST(Modes, NormaliseToOneOfThree) {
  struct Case {
    std::string in, want;
    bool tun, proxy;
  } cases[] = {
      {"", "tun", true, false},
      {"tun", "tun", true, false},
      {"TUN", "tun", true, false},
      {"something", "tun", true, false},
      {"proxy", "proxy", false, true},
      {"Proxy", "tun", true, false},
      {" proxy ", "proxy", false, true},
      {"proxy+tun", "tun+proxy", true, true},
      {"tun + proxy", "tun+proxy", true, true},
      {"proxy+proxy+x", "proxy", false, true},
      {"+", "tun", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeMode(c.in), c.want) << "'" << c.in << "'";
    auto f = splitModes(c.in);
    EXPECT_EQ(f.tun, c.tun) << "'" << c.in << "'";
    EXPECT_EQ(f.proxy, c.proxy) << "'" << c.in << "'";
  }
}

}  // namespace
}  // namespace orvo::vpn
