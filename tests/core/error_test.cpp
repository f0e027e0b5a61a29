/*
 * Checks the error type: Wrap prefixes context joined by ": " and keeps the wrapped error as its
 * cause, and Is finds a sentinel by identity through any depth of wrapping. It also checks that
 * the Result and Status helpers hold either a value or an error, and that fmt prints an Error as
 * its message.
 */
#include "core/error.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(Error, WrapKeepsCauseAndBuildsText) {
  const Error notFound = Error::Sentinel("storage: not found");
  Error wrapped = Error::Wrap("load session", Error::Wrap("read file", notFound));
  EXPECT_EQ(wrapped.message(), "load session: read file: storage: not found");
  EXPECT_TRUE(wrapped.Is(notFound));
  EXPECT_TRUE(wrapped.has_cause());
  EXPECT_EQ(wrapped.cause().message(), "read file: storage: not found");
}

TEST(Error, IsComparesIdentityNotText) {
  const Error a = Error::Sentinel("same text");
  const Error b = Error::Sentinel("same text");
  // Two sentinels with the same text are still different errors, so Is matches only the exact
  // sentinel that was wrapped.
  EXPECT_FALSE(Error::Wrap("x", a).Is(b));
  EXPECT_TRUE(Error::Wrap("x", a).Is(a));
}

TEST(Error, ResultHelpers) {
  Result<int> r = Failf("bad value {}", 7);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "bad value 7");
  Status s = Ok();
  EXPECT_TRUE(s.has_value());
  EXPECT_EQ(fmt::format("{}", Error("boom")), "boom");
}

}  // namespace
}  // namespace orvo
