/*
 * Implements the fake clock and its tickers. Time lives in now_ under mu_, and Set and Advance
 * change it and wake cv_. Each fakeTicker waits on that same condition variable until the clock
 * reaches its next tick or its context is done. waiters_ counts ticker waits in progress, so
 * WaitForWaiters lets a test advance time only once a loop is parked.
 */
#include "fakes/fake_clock.h"

namespace orvo::test {

class fakeTicker final : public Ticker {
 public:
  fakeTicker(std::shared_ptr<const FakeClock> clock, std::chrono::nanoseconds period)
      : clock_(std::move(clock)), period_(period), next_(clock_->Now() + period) {}

  bool Wait(const Context& ctx) override {
    const FakeClock& c = *clock_;
    // Taking the mutex before notifying means a cancel cannot land between the predicate check and
    // the wait and be lost.
    auto id = ctx.OnCancel([&c] {
      std::lock_guard lock(c.mu_);
      c.cv_.notify_all();
    });
    bool fired = false;
    {
      std::unique_lock lock(c.mu_);
      ++c.waiters_;
      // Wakes WaitForWaiters so it sees the new count; the notify after the decrement does the
      // same on the way out.
      c.cv_.notify_all();
      c.cv_.wait(lock, [&] { return ctx.Done() || c.now_ >= next_; });
      --c.waiters_;
      c.cv_.notify_all();
      if (!ctx.Done()) {
        // The next deadline comes from NextTickAfter, using the old deadline, the current time and
        // the period.
        next_ = NextTickAfter(next_, c.now_, period_);
        fired = true;
      }
    }
    ctx.RemoveOnCancel(id);
    return fired;
  }

 private:
  std::shared_ptr<const FakeClock> clock_;
  std::chrono::nanoseconds period_;
  std::chrono::system_clock::time_point next_;
};

FakeClock::FakeClock(std::chrono::system_clock::time_point start) : now_(start) {}

FakeClock::FakeClock(int64_t unixSeconds)
    : now_(std::chrono::system_clock::time_point(std::chrono::seconds(unixSeconds))) {}

std::chrono::system_clock::time_point FakeClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

void FakeClock::Set(int64_t unixSeconds) {
  {
    std::lock_guard lock(mu_);
    now_ = std::chrono::system_clock::time_point(std::chrono::seconds(unixSeconds));
  }
  cv_.notify_all();
}

void FakeClock::Advance(std::chrono::system_clock::duration d) {
  {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  cv_.notify_all();
}

std::unique_ptr<Ticker> FakeClock::NewTicker(std::chrono::nanoseconds period) const {
  return std::make_unique<fakeTicker>(shared_from_this(), period);
}

bool FakeClock::WaitForWaiters(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return waiters_ == n; });
}

}  // namespace orvo::test
