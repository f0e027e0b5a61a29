// Reading structured app-log records back in tests.
#pragma once

#include <string>
#include <vector>

#include "applog/app_logger.h"
#include "core/strings.h"

namespace orvo::test {

// The events logged by `source`, in order ("LEVEL source event[ message]").
inline std::vector<std::string> LoggedEvents(const applog::AppLogger& log, const std::string& source) {
  std::vector<std::string> out;
  for (const auto& e : log.Entries()) {
    auto parts = Split(e.Message, " ");
    if (parts.size() >= 3 && parts[1] == source) out.push_back(parts[2]);
  }
  return out;
}

// Every message of the log joined, to check what must never appear.
inline std::string LoggedText(const applog::AppLogger& log) {
  std::string out;
  for (const auto& e : log.Entries()) out += e.Message + "\n";
  return out;
}

}  // namespace orvo::test
