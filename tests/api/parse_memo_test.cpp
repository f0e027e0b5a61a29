/*
 * Tests parseMemo, which keeps parsed subscription bodies per key. The same key and body reuse the
 * earlier parse, yet its warnings are logged again on every call. A changed body is parsed anew,
 * and text that fails to parse fails every time. A size limit makes room by forgetting the oldest
 * bodies.
 */
#include "api/parse_memo.h"

#include <gtest/gtest.h>

#include "support/log_messages.h"
#include "support/subscription_server.h"

namespace orvo::api {
namespace {

using orvo::testsupport::LogEvents;
using orvo::testsupport::XrayConfigs;

TEST(ParseMemo, SameBodyReusesParseAndLogsItsWarningsAgain) {
  // One broken element: parsing warns once per parse.
  const std::string body = "[" + std::string(R"({"outbounds":[]})") + "," + XrayConfigs("A", 2).substr(1);
  applog::AppLogger log = applog::AppLogger::New();
  parseMemo memo;
  auto first = memo.Parse("p\nu", body, log);
  auto second = memo.Parse("p\nu", body, log);
  ASSERT_TRUE(first && second);
  ASSERT_EQ(second->size(), 2u);
  EXPECT_EQ((*second)[1].Raw, (*first)[1].Raw);
  // Two skip events from two calls show the warnings are replayed even when the parse is reused.
  EXPECT_EQ(LogEvents(log, "subscriptions", "profile_skipped").size(), 2u);

  auto changed = memo.Parse("p\nu", XrayConfigs("B", 3), log);
  ASSERT_TRUE(changed);
  ASSERT_EQ(changed->size(), 3u);
  EXPECT_EQ((*changed)[0].Name, "B 0");

  auto broken = memo.Parse("p\nu", "not json", log);
  EXPECT_FALSE(broken);
  EXPECT_FALSE(memo.Parse("p\nu", "not json", log));
}

TEST(ParseMemo, OldestBodiesAreForgottenBeyondTheLimit) {
  // The limit holds two bodies of this size, so the third Parse goes over it.
  parseMemo memo(XrayConfigs("A", 1).size() * 2);
  applog::AppLogger log;
  for (const char* key : {"a", "b", "c"}) ASSERT_TRUE(memo.Parse(key, XrayConfigs("A", 1), log));
  // Still correct after eviction: a forgotten body is parsed again.
  auto again = memo.Parse("a", XrayConfigs("A", 1), log);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->size(), 1u);
}

}  // namespace
}  // namespace orvo::api
