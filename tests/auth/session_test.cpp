/*
 * Tests the device id and the session value type. ComputeHWID gives the same sixteen hex digits
 * for host names that differ only in case or surrounding whitespace, and getHWID stays stable
 * across calls. Session's state checks depend only on its email, token and guest fields. Its JSON
 * codec writes members in a fixed order, treats a null token as empty and rejects members of the
 * wrong type.
 */
#include "auth/session.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace orvo::auth {
namespace {

TEST(DeviceID, SameMachineNameGivesSameSixteenHexDigits) {
  struct Case {
    const char* host;
    const char* want;
  } cases[] = {
      {"myhost", "50e062dd93e7d14a"},   {"MyHost", "50e062dd93e7d14a"}, {"  MYHOST \n", "50e062dd93e7d14a"},
      {"orvo-box", "c65275f3907338c8"}, {"", "46f1fbbdbd530b28"},
  };
  for (const auto& c : cases) EXPECT_EQ(ComputeHWID(c.host), c.want) << c.host;
  EXPECT_TRUE(RE2::FullMatch(getHWID(), "[0-9a-f]{16}")) << getHWID();
  EXPECT_EQ(getHWID(), getHWID());
}

TEST(Session, StatesFollowTheFields) {
  struct Case {
    Session s;
    bool authenticated, guest, has;
  } cases[] = {
      {{"a@b.test", "tok", false}, true, false, true},  {{"", "", true}, false, true, true},
      {{"a@b.test", "", false}, false, false, false},   {{"", "tok", false}, false, false, false},
      {{"a@b.test", "tok", true}, false, false, false}, {{}, false, false, false},
  };
  // A guest session must have no email or token, and a signed-in one needs both and no guest flag;
  // any other mix counts as no session.
  for (const auto& c : cases) {
    EXPECT_EQ(c.s.IsAuthenticated(), c.authenticated) << EncodeSession(c.s).dump();
    EXPECT_EQ(c.s.IsGuest(), c.guest) << EncodeSession(c.s).dump();
    EXPECT_EQ(c.s.HasSession(), c.has) << EncodeSession(c.s).dump();
  }
}

TEST(Session, EncodesInOrderAndOmitsGuestWhenFalse) {
  EXPECT_EQ(EncodeSession({"a@b.test", "tok", false}).dump(), R"({"email":"a@b.test","token":"tok"})");
  EXPECT_EQ(EncodeSession({"", "", true}).dump(), R"({"email":"","token":"","guest":true})");
  auto s = DecodeSession(json::parse(R"({"email":"a@b.test","token":null})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (Session{"a@b.test", "", false}));
  EXPECT_FALSE(DecodeSession(json::parse(R"({"guest":"yes"})")));
  EXPECT_FALSE(DecodeSession(json::parse(R"([1])")));
}

}  // namespace
}  // namespace orvo::auth
