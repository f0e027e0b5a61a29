/*
 * Tests the cancellation context tree. Cancellation and deadlines flow from a parent to every
 * descendant but never upward, and callbacks run once. Wait and SleepFor return when the context
 * ends. Background is a root that stays running even when Cancel is called on it.
 */
#include "core/context.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesEveryDescendantAndCallbacks) {
  Context root = Context::Background().WithCancel();
  Context child = root.WithCancel();
  // The grandchild's own one-hour timeout plays no part: it ends when the root is cancelled, with
  // the cancel error.
  Context grandchild = child.WithTimeout(1h);
  std::atomic<int> called{0};
  grandchild.OnCancel([&] { called++; });
  EXPECT_FALSE(grandchild.Done());
  root.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Err().Is(ErrCanceled()));
  EXPECT_EQ(called.load(), 1);
  root.Cancel();  // idempotent
  EXPECT_EQ(called.load(), 1);
}

TEST(Context, CancellingAChildLeavesTheParentRunning) {
  Context root = Context::Background().WithCancel();
  Context child = root.WithCancel();
  child.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(root.Done());
}

TEST(Context, DeadlineIsInheritedAndReported) {
  Context parent = Context::Background().WithTimeout(20ms);
  Context child = parent.WithTimeout(1h);  // cannot outlive the parent's deadline
  // The child ends after the parent's 20 ms with the deadline error, leaving no time remaining.
  EXPECT_TRUE(child.Wait(5s));
  EXPECT_TRUE(child.Err().Is(ErrDeadlineExceeded()));
  EXPECT_EQ(child.Remaining(), Context::Duration::zero());
}

TEST(Context, ChildOfCancelledParentStartsCancelled) {
  Context root = Context::Background().WithCancel();
  root.Cancel();
  bool ran = false;
  Context child = root.WithCancel();
  // A callback added to an already cancelled context runs at once.
  child.OnCancel([&] { ran = true; });
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(ran);
}

TEST(Context, WaitWakesOnCancelFromAnotherThread) {
  Context ctx = Context::Background().WithCancel();
  // A Cancel from another thread must wake the waiter well before the ten-second limit.
  std::thread t([ctx] { ctx.Cancel(); });
  EXPECT_TRUE(ctx.Wait(10s));
  t.join();
}

TEST(Context, RemovedCallbackIsNotCalledAndBackgroundNeverEnds) {
  Context ctx = Context::Background().WithCancel();
  bool ran = false;
  auto id = ctx.OnCancel([&] { ran = true; });
  ctx.RemoveOnCancel(id);
  ctx.Cancel();
  EXPECT_FALSE(ran);
  Context::Background().Cancel();
  EXPECT_FALSE(Context::Background().Done());
  // SleepFor reports false for the cancelled context rather than sleeping the full hour.
  EXPECT_FALSE(SleepFor(ctx, 1h));
}

}  // namespace
}  // namespace orvo
