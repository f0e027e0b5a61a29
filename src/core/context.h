// Cancellation contexts: a tree of cancel signals with optional deadlines.
// Network calls, timers and background loops take one; cancelling a parent
// cancels every child. Deadlines are observed lazily (done(), err(), wait())
// so no timer thread is needed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/error.h"

namespace orvo {

// Sentinels reported by Context::err().
const Error& ErrCanceled();          // "context canceled"
const Error& ErrDeadlineExceeded();  // "context deadline exceeded"

class Context {
 public:
  using Clock = std::chrono::steady_clock;
  using Duration = Clock::duration;
  using TimePoint = Clock::time_point;

  // A context that is never cancelled and has no deadline.
  static Context Background();

  // Children. The returned context is cancelled when this one is, when
  // cancel() is called on it, or when its deadline passes.
  Context WithCancel() const;
  Context WithTimeout(Duration d) const;
  Context WithDeadline(TimePoint tp) const;

  // Cancels this context and all of its children. Idempotent.
  void Cancel() const;

  bool Done() const;
  // Empty when not done; else ErrCanceled() or ErrDeadlineExceeded().
  Error Err() const;
  std::optional<TimePoint> Deadline() const;
  // Time left before the deadline (nullopt when none; zero when passed).
  std::optional<Duration> Remaining() const;

  // Blocks until done or `timeout` elapses; returns Done().
  bool Wait(Duration timeout) const;
  // Blocks until done (a context without deadline that is never cancelled
  // blocks forever).
  void Wait() const;

  // Calls fn once when this context is cancelled explicitly or through a
  // parent (deadlines do not trigger it). Runs at once when already
  // cancelled. Returns an id for RemoveOnCancel.
  uint64_t OnCancel(std::function<void()> fn) const;
  void RemoveOnCancel(uint64_t id) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// Sleeps for d unless ctx finishes first; returns false when interrupted.
bool SleepFor(const Context& ctx, Context::Duration d);

}  // namespace orvo
