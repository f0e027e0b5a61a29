// Time behind an interface so tests move time instead of sleeping.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace orvo {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time (what files store as Unix seconds).
  virtual std::chrono::system_clock::time_point Now() const = 0;
  int64_t UnixNow() const;
};

// The real clock.
class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() const override { return std::chrono::system_clock::now(); }
};

// A process-wide real clock for services built without one.
std::shared_ptr<const Clock> DefaultClock();

int64_t UnixSeconds(std::chrono::system_clock::time_point tp);
int64_t UnixNow();

// Local time of day "HH:MM:SS" (00-23 hours).
std::string LocalTimeOfDay(std::chrono::system_clock::time_point tp);
std::string LocalTimeOfDayNow();

}  // namespace orvo
