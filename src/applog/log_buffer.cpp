/*
 * Stores log entries in one bounded ring per category under a single mutex. Reads copy the entries
 * out oldest first, and Clear drops every category at once.
 */
#include "applog/log_buffer.h"

namespace orvo::applog {

// Head stays 0 until the ring fills. When full with head 3, at(0) is items[3] and at(999) is
// items[2].
const LogEntry& logBuffer::Ring::at(size_t i) const { return items[(head + i) % items.size()]; }

void logBuffer::Ring::push(LogEntry e) {
  if (items.size() < kMaxEntriesPerCategory) {
    items.push_back(std::move(e));
    return;
  }
  // When full, the oldest entry at head is overwritten and head moves on to the next oldest.
  items[head] = std::move(e);
  head = (head + 1) % items.size();
}

void logBuffer::add(LogEntry e) {
  std::lock_guard lock(mu);
  if (!byCategory) byCategory.emplace();
  auto& ring = (*byCategory)[e.Category];
  ring.push(std::move(e));
}

std::vector<LogEntry> logBuffer::Entries() const {
  std::lock_guard lock(mu);
  std::vector<LogEntry> out;
  if (!byCategory) return out;
  size_t total = 0;
  for (const auto& [_, ring] : *byCategory) total += ring.size();
  out.reserve(total);
  for (const auto& [_, ring] : *byCategory) {
    for (size_t i = 0; i < ring.size(); ++i) out.push_back(ring.at(i));
  }
  return out;
}

std::vector<LogEntry> logBuffer::Tail(const std::string& category, size_t count) const {
  std::lock_guard lock(mu);
  std::vector<LogEntry> out;
  if (!byCategory) return out;
  auto it = byCategory->find(category);
  if (it == byCategory->end()) return out;
  const Ring& ring = it->second;
  // A count larger than the ring returns the whole ring; a count of 0 returns nothing.
  size_t start = ring.size() > count ? ring.size() - count : 0;
  out.reserve(ring.size() - start);
  for (size_t i = start; i < ring.size(); ++i) out.push_back(ring.at(i));
  return out;
}

void logBuffer::Clear() {
  std::lock_guard lock(mu);
  byCategory.reset();
}

}  // namespace orvo::applog
