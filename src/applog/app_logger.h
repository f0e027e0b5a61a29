#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "applog/log_buffer.h"
#include "applog/log_entry.h"

namespace orvo::applog {

inline constexpr const char* kCategoryApp = "app";
inline constexpr const char* kCategoryXray = "xray";
inline constexpr const char* kCategorySingbox = "singbox";

// A cheap handle to the shared in-memory log. Services keep a copy; a
// default-constructed logger has no buffer, and every operation on it is
// safe: writes do nothing, reads return empty lists.
class AppLogger {
 public:
  AppLogger() = default;
  explicit AppLogger(std::shared_ptr<logBuffer> buffer) : buffer_(std::move(buffer)) {}
  // A logger with a fresh buffer.
  static AppLogger New();

  void append(std::string_view category, std::string_view level, std::string_view source,
              std::string_view event, std::string_view message) const;
  void Info(std::string_view source, std::string_view event, std::string_view message = {}) const;
  void Warn(std::string_view source, std::string_view event, std::string_view message = {}) const;
  void Error(std::string_view source, std::string_view event, std::string_view message = {}) const;
  // One raw engine line, trimmed but neither formatted nor redacted.
  void AppendRaw(std::string_view category, std::string_view level, std::string_view line) const;

  std::vector<LogEntry> Entries() const;
  std::vector<LogEntry> Tail(const std::string& category, size_t count) const;
  void Clear() const;

  bool HasBuffer() const { return buffer_ != nullptr; }

 private:
  std::shared_ptr<logBuffer> buffer_;
};

// "LEVEL source event[ redacted-message]".
std::string formatMessage(std::string_view level, std::string_view source, std::string_view event,
                          std::string_view message);

// "error", "warn" or "info" guessed from an engine line.
std::string DetectRawLevel(std::string_view line);

}  // namespace orvo::applog
