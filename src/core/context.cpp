/*
 * Implements Context as a handle to a shared State. A State holds the cancel flag, an optional
 * deadline, weak links to its children and the registered callbacks. Cancelling sets the flag
 * under the mutex, then wakes waiters, runs callbacks and cancels children outside the lock. A
 * child inherits its parent's deadline and holds a strong pointer to the parent, while the parent
 * keeps only weak pointers, so dropped children are not kept alive. Deadlines are compared with
 * the steady clock only when Err or Wait runs.
 */
#include "core/context.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace orvo {

const Error& ErrCanceled() {
  // The function-local static gives each sentinel one identity, which Error::Is matches by node
  // address.
  static const Error e = Error::Sentinel("context canceled");
  return e;
}

const Error& ErrDeadlineExceeded() {
  static const Error e = Error::Sentinel("context deadline exceeded");
  return e;
}

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  bool canceled = false;
  std::optional<TimePoint> deadline;
  std::vector<std::weak_ptr<State>> children;
  std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
  uint64_t nextID = 1;
  // The background context is never cancelled, so it tracks no children.
  bool background = false;
  // Keeps ancestors alive so a child outliving its parent handle still
  // observes the parent's cancellation state consistently.
  std::shared_ptr<State> parent;

  void cancel() {
    std::vector<std::shared_ptr<State>> kids;
    std::vector<std::function<void()>> fns;
    {
      std::lock_guard lock(mu);
      // A second cancel returns here, so callbacks run at most once and children are cancelled
      // once.
      if (canceled) return;
      canceled = true;
      for (auto& w : children) {
        if (auto c = w.lock()) kids.push_back(std::move(c));
      }
      children.clear();
      for (auto& [id, fn] : callbacks) fns.push_back(std::move(fn));
      callbacks.clear();
    }
    cv.notify_all();
    // Callbacks and child cancels run after the lock is released, so a callback may call into this
    // context (for example RemoveOnCancel) without deadlocking.
    for (auto& fn : fns) fn();
    for (auto& c : kids) c->cancel();
  }
};

Context Context::Background() {
  static const std::shared_ptr<State> bg = [] {
    auto s = std::make_shared<State>();
    s->background = true;
    return s;
  }();
  return Context(bg);
}

Context Context::WithCancel() const {
  auto child = std::make_shared<State>();
  // A child of the background context has no parent and is not registered, so only its own Cancel
  // can cancel it.
  if (!s_->background) child->parent = s_;
  bool cancelNow = false;
  {
    std::lock_guard lock(s_->mu);
    child->deadline = s_->deadline;
    if (s_->canceled) {
      cancelNow = true;
    } else if (!s_->background) {
      // Drop expired weak references so long-lived parents stay small.
      std::erase_if(s_->children, [](const std::weak_ptr<State>& w) { return w.expired(); });
      s_->children.push_back(child);
    }
  }
  // A child made from an already cancelled parent is cancelled at once, after the parent's lock is
  // dropped.
  if (cancelNow) child->cancel();
  return Context(child);
}

Context Context::WithDeadline(TimePoint tp) const {
  Context c = WithCancel();
  std::lock_guard lock(c.s_->mu);
  // Deadlines only tighten: if the parent's deadline is 5 s away, asking for 10 s keeps 5 s.
  if (!c.s_->deadline || tp < *c.s_->deadline) c.s_->deadline = tp;
  return c;
}

Context Context::WithTimeout(Duration d) const { return WithDeadline(Clock::now() + d); }

void Context::Cancel() const {
  if (s_->background) return;
  s_->cancel();
}

bool Context::Done() const { return !Err().empty(); }

Error Context::Err() const {
  std::lock_guard lock(s_->mu);
  if (s_->canceled) return ErrCanceled();
  // A passed deadline is reported here, but it fires no OnCancel callbacks and does not set
  // canceled.
  if (s_->deadline && Clock::now() >= *s_->deadline) return ErrDeadlineExceeded();
  return Error();
}

std::optional<Context::TimePoint> Context::Deadline() const {
  std::lock_guard lock(s_->mu);
  return s_->deadline;
}

std::optional<Context::Duration> Context::Remaining() const {
  auto d = Deadline();
  if (!d) return std::nullopt;
  // Clamped to zero: a deadline 2 s in the past yields zero, not a negative duration.
  return std::max(Duration::zero(), *d - Clock::now());
}

bool Context::Wait(Duration timeout) const {
  std::unique_lock lock(s_->mu);
  TimePoint until = Clock::now() + timeout;
  // The wait ends at the earlier of timeout and deadline. It returns false only when the plain
  // timeout elapses with neither cancellation nor a passed deadline.
  if (s_->deadline && *s_->deadline < until) until = *s_->deadline;
  s_->cv.wait_until(lock, until, [&] { return s_->canceled; });
  if (s_->canceled) return true;
  return s_->deadline && Clock::now() >= *s_->deadline;
}

void Context::Wait() const {
  std::unique_lock lock(s_->mu);
  if (s_->deadline) {
    // Returns when the deadline passes, even though nothing notifies the condition variable then.
    s_->cv.wait_until(lock, *s_->deadline, [&] { return s_->canceled; });
  } else {
    s_->cv.wait(lock, [&] { return s_->canceled; });
  }
}

uint64_t Context::OnCancel(std::function<void()> fn) const {
  uint64_t id;
  {
    std::lock_guard lock(s_->mu);
    // An id is used up even when fn runs immediately; RemoveOnCancel with that id then does
    // nothing.
    id = s_->nextID++;
    if (!s_->canceled) {
      s_->callbacks.emplace_back(id, std::move(fn));
      return id;
    }
  }
  // Runs on the caller's thread, outside the lock.
  fn();
  return id;
}

void Context::RemoveOnCancel(uint64_t id) const {
  std::lock_guard lock(s_->mu);
  // An unknown id, or one whose callback already ran, is ignored.
  std::erase_if(s_->callbacks, [id](const auto& p) { return p.first == id; });
}

// Returns true only when the whole duration passed without the context finishing.
bool SleepFor(const Context& ctx, Context::Duration d) { return !ctx.Wait(d); }

}  // namespace orvo
