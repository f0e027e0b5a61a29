/*
 * Checks the RoutingOptions predicates and fallbacks, and normalizeRoutingRules. Mode and AppMode
 * match exactly, with case and spaces significant, and each custom mode also needs a non-empty
 * list of its own kind. TunStack and PreferredIP are trimmed but otherwise fall back to "gvisor"
 * and "ipv4".
 */
#include "vpn/routing_opts.h"

#include <gtest/gtest.h>

namespace orvo::vpn {
namespace {

TEST(RoutingOptions, ModePredicatesAreExactAndNeedAList) {
  struct Case {
    std::string mode;
    std::vector<std::string> direct, proxy;
    bool disabled, customDirect, customProxy;
  } cases[] = {
      {"disabled", {}, {}, true, false, false},
      {"Disabled", {}, {}, false, false, false},
      {" disabled", {}, {}, false, false, false},
      {"custom_direct", {"a.com"}, {}, false, true, false},
      {"custom_direct", {}, {"a.com"}, false, false, false},
      {"custom_proxy", {}, {"a.com"}, false, false, true},
      {"custom_proxy", {"a.com"}, {}, false, false, false},
      {"provider", {"a.com"}, {"b.com"}, false, false, false},
      {"", {}, {}, false, false, false},
  };
  for (const auto& c : cases) {
    RoutingOptions o{.Mode = c.mode, .DirectRules = c.direct, .ProxyRules = c.proxy};
    EXPECT_EQ(o.DisableAllRules(), c.disabled) << c.mode;
    EXPECT_EQ(o.UseCustomDirect(), c.customDirect) << c.mode;
    EXPECT_EQ(o.UseCustomProxy(), c.customProxy) << c.mode;
  }
}

TEST(RoutingOptions, BlockAndAppPredicates) {
  // UseBlock depends only on whether BlockRules is empty. Even in "disabled" mode a block rule
  // keeps it true.
  RoutingOptions o{.Mode = "disabled", .BlockRules = {"ads.com"}};
  EXPECT_TRUE(o.UseBlock());
  o.BlockRules.clear();
  EXPECT_FALSE(o.UseBlock());

  struct Case {
    std::string appMode;
    std::vector<std::string> rules;
    bool direct, proxy;
  } cases[] = {
      {"direct", {"x.exe"}, true, false},    {"proxy", {"x.exe"}, false, true},   {"proxy", {}, false, false},
      {"disabled", {"x.exe"}, false, false}, {"Direct", {"x.exe"}, false, false},
  };
  for (const auto& c : cases) {
    RoutingOptions a{.AppMode = c.appMode, .AppRules = c.rules};
    EXPECT_EQ(a.UseAppDirect(), c.direct) << c.appMode;
    EXPECT_EQ(a.UseAppProxy(), c.proxy) << c.appMode;
  }
}

TEST(RoutingOptions, StackAndFamilyFallBackToDefaults) {
  struct Case {
    std::string in, want;
  } stacks[] = {{"system", "system"}, {" mixed ", "mixed"}, {"gvisor", "gvisor"},
                {"System", "gvisor"}, {"", "gvisor"},       {"lwip", "gvisor"}};
  for (const auto& c : stacks) EXPECT_EQ(RoutingOptions{.TunStack = c.in}.TunStackValue(), c.want) << c.in;
  // "ipv6 " trims to "ipv6", while "IPv6" and "" fall back to "ipv4".
  Case families[] = {{"auto", "auto"}, {"ipv6 ", "ipv6"}, {"ipv4", "ipv4"}, {"IPv6", "ipv4"}, {"", "ipv4"}};
  for (const auto& c : families) {
    EXPECT_EQ(RoutingOptions{.PreferredIP = c.in}.PreferredIPValue(), c.want) << c.in;
  }
}

TEST(RoutingRules, NormalisingTrimsAndDropsEmptyLinesKeepingDuplicates) {
  // The leading \xc2\xa0 bytes before geoip:ru are stripped too, so trimming is not limited to
  // ASCII whitespace. Both copies of a.com survive, because normalising never removes duplicates.
  EXPECT_EQ(normalizeRoutingRules({"  a.com ", "", " \t ", "a.com", "\xc2\xa0geoip:ru"}),
            (std::vector<std::string>{"a.com", "a.com", "geoip:ru"}));
  EXPECT_TRUE(normalizeRoutingRules({}).empty());
}

}  // namespace
}  // namespace orvo::vpn
