// A test clock: wall time that only moves when the test advances it, and
// tickers that fire on that time. Stands in for real waiting, which tests
// must never do.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/clock.h"
#include "core/ticker.h"

namespace orvo::test {

class FakeClock final : public Clock, public TickerSource, public std::enable_shared_from_this<FakeClock> {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{
                         std::chrono::seconds(1'700'000'000)});
  explicit FakeClock(int64_t unixSeconds);

  std::chrono::system_clock::time_point Now() const override;
  void Set(int64_t unixSeconds);
  void Advance(std::chrono::system_clock::duration d);

  // Tickers on this clock's time; the clock must be owned by a shared_ptr.
  std::unique_ptr<Ticker> NewTicker(std::chrono::nanoseconds period) const override;

  // Blocks until exactly n ticker waits are blocked on this clock, or the
  // timeout passes; returns whether they are. Lets a test advance time only
  // once a loop is idle.
  bool WaitForWaiters(int n, std::chrono::milliseconds timeout) const;

 private:
  friend class fakeTicker;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::chrono::system_clock::time_point now_;
  mutable int waiters_ = 0;
};

}  // namespace orvo::test
