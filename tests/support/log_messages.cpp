/*
 * Filters the in-memory app log for records written as "LEVEL source event[ details]". Example:
 * with source "tunnel" and event "up", "INFO tunnel up port=1" gives "port=1", while "INFO tunnel
 * upgrade" and "INFO other tunnel up" do not match.
 */
#include "support/log_messages.h"

namespace orvo::testsupport {

std::vector<std::string> LogEvents(const applog::AppLogger& log, std::string_view source,
                                   std::string_view event) {
  const std::string needle = " " + std::string(source) + " " + std::string(event);
  std::vector<std::string> out;
  for (const auto& e : log.Entries()) {
    if (e.Category != "app") continue;
    auto pos = e.Message.find(needle);
    // The needle must begin at the first space, right after the level word, so a source and event
    // later in the text do not match.
    if (pos == std::string::npos || e.Message.find(' ') != pos) continue;
    auto end = pos + needle.size();
    if (end < e.Message.size() && e.Message[end] != ' ') continue;
    out.push_back(end < e.Message.size() ? e.Message.substr(end + 1) : std::string());
  }
  return out;
}

bool HasLogEvent(const applog::AppLogger& log, std::string_view source, std::string_view event) {
  return !LogEvents(log, source, event).empty();
}

}  // namespace orvo::testsupport
