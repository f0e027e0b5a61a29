/*
 * Converts log entries to JSON objects with the keys time, category, level and message, and stamps
 * new entries with the local time of day.
 */
#include "applog/log_entry.h"

#include "core/clock.h"

namespace orvo::applog {

namespace {
// Shared by both JSON flavours; ordered_json keeps the keys in this order.
template <typename J>
void fill(J& j, const LogEntry& e) {
  j = J{{"time", e.Time}, {"category", e.Category}, {"level", e.Level}, {"message", e.Message}};
}
}  // namespace

void to_json(nlohmann::json& j, const LogEntry& e) { fill(j, e); }
void to_json(nlohmann::ordered_json& j, const LogEntry& e) { fill(j, e); }

LogEntry newEntry(std::string category, std::string level, std::string message) {
  return LogEntry{LocalTimeOfDayNow(), std::move(category), std::move(level), std::move(message)};
}

}  // namespace orvo::applog
