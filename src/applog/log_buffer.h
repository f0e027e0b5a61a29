#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "applog/log_entry.h"

namespace orvo::applog {

inline constexpr size_t kMaxEntriesPerCategory = 1000;

// Entries by category, each a fixed ring so appending past the bound drops
// the oldest in O(1) and a noisy category never pushes out another's lines.
class logBuffer {
 public:
  void add(LogEntry e);
  std::vector<LogEntry> Entries() const;
  std::vector<LogEntry> Tail(const std::string& category, size_t count) const;
  void Clear();

 private:
  struct Ring {
    std::vector<LogEntry> items;  // grows to the bound, then wraps
    size_t head = 0;              // index of the oldest once full
    size_t size() const { return items.size(); }
    const LogEntry& at(size_t i) const;  // i-th oldest
    void push(LogEntry e);
  };

  mutable std::mutex mu;
  // Absent until the first append; a clear discards it whole.
  std::optional<std::map<std::string, Ring>> byCategory;
};

}  // namespace orvo::applog
