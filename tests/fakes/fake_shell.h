// A shell without window or transport: records window operations and
// events, and runs beforeClose/shutdown on quit as a real shell does.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell.h"

namespace orvo::fakes {

// Records window operations as strings and emitted events as name/payload pairs, all under one
// mutex, so tests can read them from any thread while code under test drives the shell.
class FakeShell final : public app::Shell {
 public:
  explicit FakeShell(app::ShellOptions opts) : opts_(std::move(opts)) {}

  Context Ctx() const override { return ctx_; }
  void Hide() override { record("hide"); }
  void Show() override { record("show"); }
  // Reports the flag that Minimise sets and Restore clears.
  bool IsMinimised() override {
    std::lock_guard lock(mu_);
    return minimised_;
  }
  void Restore() override {
    record("restore");
    std::lock_guard lock(mu_);
    minimised_ = false;
  }
  void SetAlwaysOnTop(bool on) override { record(on ? "top-on" : "top-off"); }
  void Minimise() override {
    record("minimise");
    std::lock_guard lock(mu_);
    minimised_ = true;
  }
  void ToggleMaximise() override { record("toggle-maximise"); }
  // A beforeClose that returns true vetoes the quit, and only "quit-prevented" is recorded.
  // Otherwise the context is cancelled before shutdown runs, so shutdown already sees Ctx() as
  // done.
  void Quit() override {
    if (opts_.beforeClose && opts_.beforeClose()) {
      record("quit-prevented");
      return;
    }
    record("quit");
    ctx_.Cancel();
    if (opts_.shutdown) opts_.shutdown();
  }
  void Emit(std::string_view name, ordered_json payload) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(name), std::move(payload));
    // Wakes WaitEvents, which returns once at least n events exist or its timeout passes.
    cv_.notify_all();
  }

  // Returns a copy, so callers can inspect the operations without holding the lock.
  std::vector<std::string> Ops() {
    std::lock_guard lock(mu_);
    return ops_;
  }
  void ClearOps() {
    std::lock_guard lock(mu_);
    ops_.clear();
  }
  std::vector<std::pair<std::string, ordered_json>> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  bool WaitEvents(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return events_.size() >= n; });
  }

 private:
  void record(std::string op) {
    std::lock_guard lock(mu_);
    ops_.push_back(std::move(op));
  }

  app::ShellOptions opts_;
  // Each shell owns a cancellable context, and only Quit cancels it.
  Context ctx_ = Context::Background().WithCancel();
  std::mutex mu_;
  std::condition_variable cv_;
  bool minimised_ = false;
  std::vector<std::string> ops_;
  std::vector<std::pair<std::string, ordered_json>> events_;
};

}  // namespace orvo::fakes
