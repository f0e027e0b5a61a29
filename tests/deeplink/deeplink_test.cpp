/*
 * Tests the deep-link parser and the startup link queue. Parse accepts only the orvo scheme with
 * the kinds add and import. Scheme and kind match in any case, the input is trimmed and repeated
 * slashes are ignored. ParseAll filters an argument list and keeps order. Queue buffers distinct
 * non-empty links until the first Drain and holds at most 16, dropping the oldest. After that
 * Accept returns true, meaning the caller delivers the link itself.
 */
#include "deeplink/deeplink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace orvo::deeplink {
namespace {

TEST(DeepLinkParse, AcceptsTheGrammarAndRejectsEverythingElse) {
  struct Case {
    std::string in;
    std::optional<Link> want;
  };
  const Case cases[] = {
      {"orvo://add/acme", Link{"add", "acme"}},
      {"ORVO://ADD//acme//", Link{"add", "acme"}},
      {"  orvo://add/acme \n", Link{"add", "acme"}},
      {"orvo://add/a%20b", Link{"add", "a b"}},
      {"orvo://add/", std::nullopt},
      {"orvo://add", std::nullopt},
      {"orvo://add/%zz", std::nullopt},  // the URL itself does not parse
      {"orvo://import?link=abc%2Fdef%3Fx%3D1", Link{"import", "abc/def?x=1"}},
      {"orvo://import?ref=x&link=abc&y=1", Link{"import", "abc&y=1"}},
      {"orvo://import?link=k?a=1&b=2", Link{"import", "k?a=1&b=2"}},
      {"orvo://import?link=a+b", Link{"import", "a+b"}},
      {"orvo://import?link=%zz", Link{"import", "%zz"}},  // broken escape stays undecoded
      {"orvo://import?link=https%3A%2F%2Fkeys.example%2Fsub%2F1",
       Link{"import", "https://keys.example/sub/1"}},
      {"orvo://import?ref=x", std::nullopt},
      {"orvo://import?link=", std::nullopt},
      {"orvo://import?link=%20%20", std::nullopt},
      {"orvo://import", std::nullopt},
      {"orvo://other/acme", std::nullopt},
      {"https://add/acme", std::nullopt},
      {"add/acme", std::nullopt},
      {"--headless", std::nullopt},
      {"/home/user/file.txt", std::nullopt},
      {"", std::nullopt},
      {"orvo://add/ac me", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = Parse(c.in);
    EXPECT_EQ(got.has_value(), c.want.has_value()) << "input: " << c.in;
    if (got && c.want) {
      EXPECT_EQ(got->Kind, c.want->Kind) << "input: " << c.in;
      EXPECT_EQ(got->Value, c.want->Value) << "input: " << c.in;
    }
  }
}

TEST(DeepLinkParse, ParseAllKeepsOrderAndSkipsNonLinks) {
  auto got = ParseAll({"--verbose", "orvo://import?link=k1", "notes.txt", "orvo://add/p1", "orvo://add/"});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (Link{"import", "k1"}));
  EXPECT_EQ(got[1], (Link{"add", "p1"}));
}

TEST(DeepLinkQueue, BuffersDistinctLinksUntilDrainedThenPassesThrough) {
  Queue q;
  // Before the first Drain, Accept returns false and buffers the link instead of letting the
  // caller deliver it.
  EXPECT_FALSE(q.Accept({"add", "a"}));
  EXPECT_FALSE(q.Accept({"add", "a"}));  // duplicate: buffered once
  EXPECT_FALSE(q.Accept({"import", "a"}));
  EXPECT_FALSE(q.Accept({"add", ""}));  // empty: dropped
  auto drained = q.Drain();
  ASSERT_EQ(drained.size(), 2u);
  EXPECT_EQ(drained[0], (Link{"add", "a"}));
  EXPECT_EQ(drained[1], (Link{"import", "a"}));

  EXPECT_TRUE(q.Accept({"add", "b"}));
  EXPECT_TRUE(q.Accept({"add", "b"}));  // no filtering once ready
  EXPECT_FALSE(q.Accept({"", "b"}));
  EXPECT_TRUE(q.Drain().empty());
}

TEST(DeepLinkQueue, SeventeenLinksLoseTheOldest) {
  Queue q;
  // 17 links into a 16-slot buffer: p0 is dropped, and the drain returns p1 through p16 in order.
  for (int i = 0; i < 17; ++i) q.Accept({"add", "p" + std::to_string(i)});
  auto drained = q.Drain();
  ASSERT_EQ(drained.size(), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(drained[i].Value, "p" + std::to_string(i + 1));
}

TEST(DeepLinkQueue, ConcurrentAcceptAndDrainLoseNothingAndDeliverNothingTwice) {
  Queue q;
  constexpr int kLinks = 12;  // below the capacity: none may be lost
  std::atomic<bool> go{false};
  std::mutex mu;
  std::multiset<std::string> delivered;
  std::thread producer([&] {
    // The producer spins until go is set, so it starts accepting at about the moment Drain runs
    // and the two overlap.
    while (!go) {
    }
    for (int i = 0; i < kLinks; ++i) {
      Link l{"add", "p" + std::to_string(i)};
      if (q.Accept(l)) {
        std::lock_guard lock(mu);
        delivered.insert(l.Value);
      }
    }
  });
  go = true;
  auto drained = q.Drain();
  producer.join();
  for (const auto& l : drained) delivered.insert(l.Value);
  // Each link must arrive exactly once, either in Drain's result or delivered by the producer
  // after Accept returned true; the multiset would expose a duplicate.
  ASSERT_EQ(delivered.size(), static_cast<size_t>(kLinks));
  for (int i = 0; i < kLinks; ++i) EXPECT_EQ(delivered.count("p" + std::to_string(i)), 1u);
}

}  // namespace
}  // namespace orvo::deeplink
