/*
 * Implements tickers on std::chrono::steady_clock. Each one keeps the next due time on a fixed
 * grid, and Wait either returns at once for an overdue tick or sleeps until the due time.
 */
#include "core/ticker.h"

namespace orvo {
namespace {

class steadyTicker final : public Ticker {
 public:
  explicit steadyTicker(std::chrono::nanoseconds period)
      : period_(period), next_(std::chrono::steady_clock::now() + period) {}

  bool Wait(const Context& ctx) override {
    if (ctx.Done()) return false;
    auto now = std::chrono::steady_clock::now();
    if (now >= next_) {
      // Overdue ticks collapse into this one. With a 10s period, a due time of 10 and now at 35,
      // NextTickAfter gives 40.
      next_ = NextTickAfter(next_, now, period_);
      return true;
    }
    if (!SleepFor(ctx, next_ - now)) return false;
    now = std::chrono::steady_clock::now();
    // If the sleep returned before next_, passing next_ as now keeps the precondition now >= due
    // and yields next_ + period.
    next_ = NextTickAfter(next_, now < next_ ? next_ : now, period_);
    return true;
  }

 private:
  std::chrono::nanoseconds period_;
  std::chrono::steady_clock::time_point next_;
};

class steadyTickers final : public TickerSource {
 public:
  std::unique_ptr<Ticker> NewTicker(std::chrono::nanoseconds period) const override {
    return std::make_unique<steadyTicker>(period);
  }
};

}  // namespace

std::shared_ptr<const TickerSource> RealTickers() {
  static const std::shared_ptr<const TickerSource> t = std::make_shared<steadyTickers>();
  return t;
}

}  // namespace orvo
