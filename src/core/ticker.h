// Periodic ticks behind an interface, so background loops that run every few
// minutes can be driven by a test clock instead of real waiting.
#pragma once

#include <chrono>
#include <memory>

#include "core/context.h"

namespace orvo {

// Ticks at start + k * period. Ticks that fall due while the consumer is busy
// are not queued up: at most one is pending, like a buffered-by-one channel.
class Ticker {
 public:
  virtual ~Ticker() = default;
  // Blocks until the next tick; false when ctx ended first.
  virtual bool Wait(const Context& ctx) = 0;
};

class TickerSource {
 public:
  virtual ~TickerSource() = default;
  // A ticker whose first tick is one period from now.
  virtual std::unique_ptr<Ticker> NewTicker(std::chrono::nanoseconds period) const = 0;
};

// Tickers on the steady clock.
std::shared_ptr<const TickerSource> RealTickers();

// Given the next due time and now (now >= due), the first due time after now
// on the same grid. Shared by real and test tickers.
template <typename TimePoint, typename Duration>
TimePoint NextTickAfter(TimePoint due, TimePoint now, Duration period) {
  auto missed = (now - due) / period + 1;
  return due + missed * period;
}

}  // namespace orvo
