#include "contracts/contracts.h"

#include <gtest/gtest.h>

namespace orvo::contracts {
namespace {

TEST(APIResult, OmitsEmptyMessageAndAbsentData) {
  struct Case {
    APIResult in;
    std::string want;
  } cases[] = {
      {{true, "", std::nullopt}, R"({"success":true})"},
      {{false, "Not signed in", std::nullopt}, R"({"success":false,"msg":"Not signed in"})"},
      {{true, "", json(nullptr)}, R"({"success":true,"data":null})"},
      {{true, "Done", json{{"providers", json::array()}}},
       R"({"success":true,"msg":"Done","data":{"providers":[]}})"},
  };
  for (const auto& c : cases) {
    ordered_json j = c.in;
    EXPECT_EQ(j.dump(), c.want);
  }
}

TEST(SubscriptionList, WritesAbsentTariffAsNullAndReadsBackendEntries) {
  ordered_json j = SubscriptionList{"https://s/1", "Main", std::nullopt};
  EXPECT_EQ(j.dump(), R"({"url":"https://s/1","header":"Main","tariff_id":null})");
  j = SubscriptionList{"https://s/2", "", "t1"};
  EXPECT_EQ(j.dump(), R"({"url":"https://s/2","header":"","tariff_id":"t1"})");

  auto list =
      json::parse(R"([{"url":"u1","header":"h","tariff_id":"t"},{"url":"u2","tariff_id":null},{"url":"u3"}])")
          .get<std::vector<SubscriptionList>>();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (SubscriptionList{"u1", "h", "t"}));
  EXPECT_EQ(list[1], (SubscriptionList{"u2", "", std::nullopt}));
  EXPECT_EQ(list[2], (SubscriptionList{"u3", "", std::nullopt}));

  // A member of the wrong type is a decode error, as the caller must see.
  for (const char* bad : {R"({"url":5})", R"({"tariff_id":7})", R"("text")", "[1]"}) {
    EXPECT_THROW(json::parse(bad).get<SubscriptionList>(), json::type_error) << bad;
  }
}

TEST(SubscriptionMeta, RoundTripsInDeclaredOrder) {
  SubscriptionMeta m{"Title", "Note", 1, 2, 3, 4102444800};
  ordered_json j = m;
  EXPECT_EQ(
      j.dump(),
      R"({"title":"Title","announce":"Note","uploadBytes":1,"downloadBytes":2,"totalBytes":3,"expireAt":4102444800})");
  EXPECT_EQ(json::parse(j.dump()).get<SubscriptionMeta>(), m);
  EXPECT_EQ(json::parse(R"({"title":"x"})").get<SubscriptionMeta>(), (SubscriptionMeta{"x", "", 0, 0, 0, 0}));
  EXPECT_THROW(json::parse(R"({"totalBytes":"big"})").get<SubscriptionMeta>(), json::type_error);
}

}  // namespace
}  // namespace orvo::contracts
