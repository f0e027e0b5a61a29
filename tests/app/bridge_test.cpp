/*
 * Tests Bridge, which dispatches named calls with a JSON argument list to operations registered
 * through BindOp and fans events out to subscribers. Arguments are decoded against each function's
 * parameter types with specific error text. Return values are encoded with object member order
 * kept. Failed Results, failed Statuses and thrown exceptions become OperationError, while unknown
 * names and wrong arity get their own statuses. The concurrency cases check that calls from many
 * threads get their own answers and that every subscriber sees emitted events in the same order.
 */
#include "app/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/bind.h"

namespace orvo::app {
namespace {

// A JSON list of the given values (brace lists are ambiguous in nlohmann).
template <typename... T>
ordered_json arr(T... v) {
  return ordered_json::array({ordered_json(v)...});
}

TEST(Bridge, TypedOperationsDecodeArgumentsAndEncodeResults) {
  Bridge b;
  // BindOp takes the parameter and return types from the lambda, which may return a plain value, a
  // Result, a Status or nothing.
  BindOp(b, "Add", [](int a, int64_t c) { return a + c; });
  BindOp(b, "Greet", [](std::string who, bool loud) -> Result<std::string> {
    if (who.empty()) return Fail("nobody to greet");
    return loud ? "HELLO " + who : "hello " + who;
  });
  BindOp(b, "Nothing", [] {});
  BindOp(b, "Check", [](std::vector<std::string> xs) -> Status {
    if (xs.size() > 2) return Fail("too many");
    return Ok();
  });
  BindOp(b, "Echo", [](ordered_json v) { return v; });
  BindOp(b, "Half", [](double d) { return d / 2; });
  BindOp(b, "Port", [](uint16_t p) { return p; });

  struct Case {
    std::string method;
    ordered_json args;
    CallStatus status;
    ordered_json value;  // for Ok
    std::string errorHas;
  };
  // Arity is checked before types. Whole-number parameters reject strings and fractions and must
  // fit their type, so 2^40 is out of range for int and -1 or 70000 for uint16_t. A nested
  // element's error names its position, as in 1[1].
  const Case cases[] = {
      {"Add", arr(2, 40), CallStatus::Ok, 42, ""},
      {"Greet", arr("ann", true), CallStatus::Ok, "HELLO ann", ""},
      {"Greet", arr("", false), CallStatus::OperationError, nullptr, "nobody to greet"},
      {"Nothing", ordered_json::array(), CallStatus::Ok, nullptr, ""},
      {"Check", arr(arr("a", "b")), CallStatus::Ok, nullptr, ""},
      {"Check", arr(arr("a", "b", "c")), CallStatus::OperationError, nullptr, "too many"},
      {"Echo", arr(ordered_json{{"z", 1}, {"a", 2}}), CallStatus::Ok, ordered_json{{"z", 1}, {"a", 2}}, ""},
      {"Half", arr(3), CallStatus::Ok, 1.5, ""},
      {"Missing", ordered_json::array(), CallStatus::UnknownMethod, nullptr, "Missing"},
      {"Add", arr(1), CallStatus::BadArguments, nullptr, "takes 2 argument(s), got 1"},
      {"Add", arr(1, 2, 3), CallStatus::BadArguments, nullptr, "got 3"},
      {"Add", arr("1", 2), CallStatus::BadArguments, nullptr, "argument 1 must be a whole number"},
      {"Add", arr(1.5, 2), CallStatus::BadArguments, nullptr, "argument 1"},
      {"Add", arr(int64_t{1} << 40, 2), CallStatus::BadArguments, nullptr, "out of range"},
      {"Port", arr(-1), CallStatus::BadArguments, nullptr, "out of range"},
      {"Port", arr(70000), CallStatus::BadArguments, nullptr, "out of range"},
      {"Greet", arr("ann", "yes"), CallStatus::BadArguments, nullptr, "argument 2 must be true or false"},
      {"Check", arr(arr("a", 1)), CallStatus::BadArguments, nullptr, "argument 1[1] must be text"},
      {"Check", arr("a"), CallStatus::BadArguments, nullptr, "must be a list"},
  };
  for (const auto& c : cases) {
    auto out = b.Call(c.method, c.args);
    EXPECT_EQ(out.status, c.status) << c.method << " " << c.args.dump() << " -> " << out.error;
    if (c.status == CallStatus::Ok) {
      EXPECT_EQ(out.value, c.value) << c.method << " " << c.args.dump();
      // The dumped text must match as well, so the member order {z, a} survives the round trip.
      EXPECT_EQ(out.value.dump(), c.value.dump()) << "member order must be kept";
    } else {
      EXPECT_NE(out.error.find(c.errorHas), std::string::npos) << "error: " << out.error;
    }
  }
  // The arguments themselves must be a list.
  EXPECT_EQ(b.Call("Add", ordered_json::object()).status, CallStatus::BadArguments);
}

TEST(Bridge, AThrowingOperationFailsTheCallNotTheProgram) {
  Bridge b;
  // The exception's message is carried into the call's error text.
  BindOp(b, "Boom", []() -> int { throw std::runtime_error("exploded"); });
  auto out = b.Call("Boom", ordered_json::array());
  EXPECT_EQ(out.status, CallStatus::OperationError);
  EXPECT_NE(out.error.find("exploded"), std::string::npos);
}

TEST(Bridge, ManyConcurrentCallsAllGetTheirOwnAnswer) {
  Bridge b;
  BindOp(b, "Square", [](int x) { return x * x; });
  constexpr int kThreads = 8, kCalls = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // Each thread checks the square of its own input, so any reply crossed with another call's
        // is counted as wrong.
        int x = t * kCalls + i;
        auto out = b.Call("Square", arr(x % 1000));
        if (out.status != CallStatus::Ok || out.value.get<int>() != (x % 1000) * (x % 1000)) ++wrong;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(wrong, 0);
}

TEST(Bridge, EventsReachEverySinkInOneOrderAndStopAfterUnsubscribe) {
  Bridge b;
  std::vector<std::string> a, c;
  // Subscribe returns an id that Unsubscribe takes later.
  auto ida = b.Subscribe([&](const std::string& n, const ordered_json& p) { a.push_back(n + p.dump()); });
  b.Subscribe([&](const std::string& n, const ordered_json& p) { c.push_back(n + p.dump()); });

  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&, t] {
      // Four threads emit 100 ticks each; both sinks must record all 400, and their two logs must
      // be equal.
      for (int i = 0; i < 100; ++i) b.Emit("tick", ordered_json::array({t, i}));
    });
  }
  for (auto& t : ts) t.join();
  ASSERT_EQ(a.size(), 400u);
  EXPECT_EQ(a, c);  // every sink saw the same order

  // After Unsubscribe only the second sink keeps receiving events.
  b.Unsubscribe(ida);
  b.Emit("single", "text");  // a non-array payload becomes a one-value list
  EXPECT_EQ(a.size(), 400u);
  EXPECT_EQ(c.back(), "single[\"text\"]");
}

}  // namespace
}  // namespace orvo::app
