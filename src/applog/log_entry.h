#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace orvo::applog {

// One log record, as the Logs view receives it.
struct LogEntry {
  std::string Time;      // local "HH:MM:SS"
  std::string Category;  // "app", "xray" or "singbox"
  std::string Level;     // "info", "warn" or "error"
  std::string Message;

  friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

void to_json(nlohmann::json& j, const LogEntry& e);
void to_json(nlohmann::ordered_json& j, const LogEntry& e);

// Makes an entry stamped with the current local time.
LogEntry newEntry(std::string category, std::string level, std::string message);

}  // namespace orvo::applog
