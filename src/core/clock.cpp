#include "core/clock.h"

#include <ctime>

namespace orvo {

int64_t Clock::UnixNow() const { return UnixSeconds(Now()); }

std::shared_ptr<const Clock> DefaultClock() {
  static const std::shared_ptr<const Clock> c = std::make_shared<SystemClock>();
  return c;
}

int64_t UnixSeconds(std::chrono::system_clock::time_point tp) {
  return std::chrono::duration_cast<std::chrono::seconds>(tp.time_since_epoch()).count();
}

int64_t UnixNow() { return UnixSeconds(std::chrono::system_clock::now()); }

std::string LocalTimeOfDay(std::chrono::system_clock::time_point tp) {
  std::time_t t = std::chrono::system_clock::to_time_t(tp);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string LocalTimeOfDayNow() {
  // localtime_r takes a process-wide lock; the log stamps every line, so
  // the formatted text is reused within the same second.
  thread_local int64_t lastSecond = -1;
  thread_local std::string lastText;
  auto now = std::chrono::system_clock::now();
  int64_t sec = UnixSeconds(now);
  if (sec != lastSecond) {
    lastSecond = sec;
    lastText = LocalTimeOfDay(now);
  }
  return lastText;
}

}  // namespace orvo
