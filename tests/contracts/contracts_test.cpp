/*
 * Tests the JSON shapes shared with the page and the backend. APIResult omits an empty message and
 * absent data but writes data that is present, even when it is null. SubscriptionList always
 * writes tariff_id, as null when missing, and decoding rejects members of the wrong type.
 */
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
  // ordered_json keeps member order, so the expected strings also fix success, msg, data as the
  // written order.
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

  // Reading tolerates a missing header, which becomes empty, and a missing or null tariff, which
  // becomes absent.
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

}  // namespace
}  // namespace orvo::contracts
