// Waiting for something another thread or process will do: the condition
// is checked every few milliseconds until it holds or a generous limit
// passes (the limit is a safety net, never the expected path).
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace orvo::test {

inline bool Eventually(const std::function<bool()>& cond,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace orvo::test
