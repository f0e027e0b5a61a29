/*
 * Pins the string helpers and JSON wrappers. Trimming strips white space only at the ends, Split
 * keeps empty fields and a final newline yields a trailing empty line. The case helpers change
 * ASCII only, and JSON failures come back as error values.
 */
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/strings.h"

namespace orvo {
namespace {

TEST(Strings, TrimSpaceRemovesASCIIAndUnicodeWhiteSpace) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  abc \t\r\n", "abc"},
      {"\xC2\xA0"
       "abc"
       "\xE3\x80\x80",
       "abc"},  // NBSP and ideographic space
      {"\xE2\x80\x8A x \xE2\x80\xA8", "x"},
      {"a b", "a b"},
      {"   ", ""},
      {"", ""},
      {"\xC3\xA9", "\xC3\xA9"},  // a letter, not space
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << "input: " << c.in;
}

TEST(Strings, SplitAndCase) {
  EXPECT_EQ(Split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(Split("", ","), (std::vector<std::string>{""}));
  EXPECT_EQ(SplitLines("x\r\ny\n"), (std::vector<std::string>{"x", "y", ""}));
  EXPECT_EQ(ToLowerASCII("AbC\xC3\x89"), "abc\xC3\x89");
  EXPECT_TRUE(EqualFoldASCII("VLESS", "vless"));
}

TEST(JSON, DecodeReportsErrorsAsValues) {
  auto bad = DecodeJSON("{\"a\":");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("parse error"), std::string::npos);
  auto good = DecodeOrderedJSON(R"({"z":1,"a":2})");
  ASSERT_TRUE(good);
  // Ordered decoding keeps "z" before "a", while the plain json in the next line sorts its keys so
  // that "a" is printed first.
  EXPECT_EQ(EncodeJSON(*good), R"({"z":1,"a":2})");
  EXPECT_EQ(EncodeJSONIndent(json{{"b", 1}, {"a", 2}}), "{\n  \"a\": 2,\n  \"b\": 1\n}");
}

TEST(JSON, TypedReadsFallBackOnWrongTypes) {
  json v = {{"s", "x"}, {"n", 5}, {"b", true}, {"wrong", 1.5}};
  EXPECT_EQ(StringOr(v, "s"), "x");
  // A key holding a value of the wrong type returns the fallback, as a missing key would.
  EXPECT_EQ(StringOr(v, "n", "fb"), "fb");
  EXPECT_EQ(IntOr(v, "n"), 5);
  EXPECT_EQ(IntOr(v, "wrong", -1), -1);
  EXPECT_TRUE(BoolOr(v, "b"));
  EXPECT_FALSE(BoolOr(json::array(), "b"));
}

}  // namespace
}  // namespace orvo
