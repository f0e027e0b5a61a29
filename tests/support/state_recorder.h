// Records what a tunnel's state-change callback was told, for waiting on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace orvo::test {

class StateRecorder {
 public:
  std::function<void(bool)> Callback() {
    return [this](bool running) {
      std::lock_guard lock(mu_);
      seen_.push_back(running);
      cv_.notify_all();
    };
  }
  // Waits (generously) until at least n calls were seen; returns them all.
  std::vector<bool> WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return seen_.size() >= n; });
    return seen_;
  }
  std::vector<bool> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<bool> seen_;
};

}  // namespace orvo::test
