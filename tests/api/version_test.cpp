/*
 * Tests splitVersion and versionGreater. A version is split on dots into integers, each part
 * trimmed of spaces, and any part that isn't a whole number or overflows int64 is read as 0. The
 * parts are then compared one by one, with missing parts treated as equal, so "1.6" and "1.6.0"
 * are equal.
 */
#include "api/version.h"

#include <gtest/gtest.h>

namespace orvo::api {
namespace {

TEST(Version, ComparesNumerically) {
  struct Case {
    const char *a, *b;
    bool greater;
  } cases[] = {
      {"1.10", "1.9", true},
      {"2", "1.99.99", true},
      {"1.6.1", "1.6.1", false},
      {"1.6.1-beta", "1.6.0", false},
      {"1.6", "1.6.0", false},
      {"1.6.0", "1.6", false},
      {"", "0", false},
      {"0.0.1", "", true},
      {" 1 . 7 . 0 ", "1.6.1", true},
      {"v2.0", "1.0", false},
      {"1.6.1", "1.7.0", false},
      {"1.7.0", "1.6.1", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(versionGreater(c.a, c.b), c.greater) << c.a << " > " << c.b;
  }
}

TEST(Version, SplitsIntoIntegersWithJunkAsZero) {
  EXPECT_EQ(splitVersion("1.6.1-beta"), (std::vector<int64_t>{1, 6, 0}));
  EXPECT_EQ(splitVersion("v2.0"), (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(splitVersion(" 1. 2 .3 "), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(splitVersion(""), (std::vector<int64_t>{0}));
  // 99999999999999999999 is beyond int64, so that part reads as 0 instead of failing.
  EXPECT_EQ(splitVersion("99999999999999999999.1"), (std::vector<int64_t>{0, 1}));
}

}  // namespace
}  // namespace orvo::api
