/*
 * Exercises the in-memory application log. Warn, Info and Error store structured entries under
 * category "app", with an upper-case level prefix, a trimmed detail and redaction. AppendRaw
 * stores trimmed, unredacted lines under the caller's category and level. Tail returns the newest
 * entries of one category, oldest first, and each category keeps at most its last thousand. A
 * default-constructed logger accepts every call and returns nothing.
 */
#include "applog/app_logger.h"

#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

namespace orvo::applog {
namespace {

// Projects entries to their message text so whole sequences can be compared with ElementsAre.
std::vector<std::string> messages(const std::vector<LogEntry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.Message);
  return out;
}

TEST(AppLogger, StructuredEntryIsFormattedRedactedAndStamped) {
  AppLogger log = AppLogger::New();
  // Surrounding spaces of the detail are trimmed before it is joined after the level, source and
  // event.
  log.Warn("update", "check_failed", "  timeout  ");
  log.Info("vpn", "proxy_restored", "");
  log.Error("auth", "login_failed", "for a@b.example.com");
  auto es = log.Tail("app", 10);
  ASSERT_EQ(es.size(), 3u);
  EXPECT_EQ(es[0].Message, "WARN update check_failed timeout");
  EXPECT_EQ(es[0].Level, "warn");
  EXPECT_EQ(es[0].Category, "app");
  // Only the shape of the time is checked, a 24-hour HH:MM:SS stamp, because the wall clock is not
  // controlled.
  EXPECT_TRUE(RE2::FullMatch(es[0].Time, R"(([01]\d|2[0-3]):[0-5]\d:[0-5]\d)")) << es[0].Time;
  EXPECT_EQ(es[1].Message, "INFO vpn proxy_restored");  // no trailing space
  // The e-mail address is masked in both its local part and its domain.
  EXPECT_EQ(es[2].Message, "ERROR auth login_failed for ***@[redacted]");
}

TEST(AppLogger, RawLinesAreTrimmedNotRedactedAndBlankOnesDropped) {
  AppLogger log = AppLogger::New();
  const std::string line = "2024/01/01 10:00:00 [Warning] something 1.2.3.4";
  // DetectRawLevel picks up the "[Warning]" tag. The leading spaces and the CRLF are stripped, but
  // the address-like text is kept, since raw lines are not redacted.
  log.AppendRaw("xray", DetectRawLevel(line), "  " + line + "\r\n");
  // A line of only whitespace is dropped, so the tail holds one entry.
  log.AppendRaw("xray", "info", " \t ");
  auto es = log.Tail("xray", 5);
  ASSERT_EQ(es.size(), 1u);
  EXPECT_EQ(es[0].Message, line);
  EXPECT_EQ(es[0].Level, "warn");
}

TEST(AppLogger, EvictionKeepsLastThousandAndOtherCategories) {
  AppLogger log = AppLogger::New();
  log.Info("vpn", "connect");
  for (int i = 0; i < 1005; ++i) log.AppendRaw("xray", "info", "line " + std::to_string(i));
  auto xray = log.Tail("xray", 5000);
  ASSERT_EQ(xray.size(), 1000u);
  EXPECT_EQ(xray.front().Message, "line 5");
  EXPECT_EQ(xray.back().Message, "line 1004");
  EXPECT_THAT(messages(log.Tail("app", 10)), testing::ElementsAre("INFO vpn connect"));
  EXPECT_EQ(log.Entries().size(), 1001u);
}

TEST(AppLogger, TailEdges) {
  AppLogger log = AppLogger::New();
  EXPECT_TRUE(log.Tail("missing", 3).empty());
  for (int i = 0; i < 3; ++i) log.AppendRaw("singbox", "info", std::to_string(i));
  // Asking for 2 of 3 gives the newest two, still in append order.
  EXPECT_THAT(messages(log.Tail("singbox", 2)), testing::ElementsAre("1", "2"));
  EXPECT_THAT(messages(log.Tail("singbox", 10)), testing::ElementsAre("0", "1", "2"));
  // A count of zero yields nothing rather than everything.
  EXPECT_TRUE(log.Tail("singbox", 0).empty());
}

TEST(AppLogger, ClearThenAppendStartsAfresh) {
  AppLogger log = AppLogger::New();
  log.Info("a", "b");
  log.AppendRaw("xray", "info", "x");
  log.Clear();
  EXPECT_TRUE(log.Entries().empty());
  log.Info("a", "c");
  EXPECT_THAT(messages(log.Entries()), testing::ElementsAre("INFO a c"));
}

TEST(AppLogger, AbsentLoggerIsSafe) {
  // A default-constructed logger has no backing store: writes do nothing and readers return empty.
  AppLogger none;
  none.Info("a", "b", "c");
  none.AppendRaw("xray", "info", "x");
  none.Clear();
  EXPECT_TRUE(none.Entries().empty());
  EXPECT_TRUE(none.Tail("app", 1).empty());
}

TEST(AppLogger, ConcurrentWritersLoseNothingWithinTheBound) {
  AppLogger log = AppLogger::New();
  std::vector<std::thread> ts;
  for (int w = 0; w < 4; ++w) {
    ts.emplace_back([&log, w] {
      for (int i = 0; i < 200; ++i) log.AppendRaw("xray", "info", fmt::format("{}-{}", w, i));
    });
  }
  for (auto& t : ts) t.join();
  // 4 writers × 200 lines = 800, which is below the bound, so any append lost under concurrency
  // would show in the count.
  EXPECT_EQ(log.Tail("xray", 2000).size(), 800u);
}

// The cases show that "error" at the very start of a line is not matched, that "FATAL" maps to
// error, and that error wins over warning when both appear.
TEST(DetectRawLevel, GuessesFromText) {
  struct Case {
    std::string line, want;
  } cases[] = {
      {"2024/01/01 10:00:00 [Warning] something", "warn"},
      {"error: no leading space", "info"},
      {"something ERROR happened", "error"},
      {"[Error] failed", "error"},
      {"FATAL boom", "error"},
      {"all good", "info"},
      {"warning and error", "error"},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectRawLevel(c.line), c.want) << c.line;
}

TEST(LogEntry, SerialisesWithPageKeys) {
  // ordered_json keeps member order, so the dump also fixes the written order: time, category,
  // level, message.
  nlohmann::ordered_json j = LogEntry{"01:02:03", "app", "info", "m"};
  EXPECT_EQ(j.dump(), R"({"time":"01:02:03","category":"app","level":"info","message":"m"})");
}

}  // namespace
}  // namespace orvo::applog
