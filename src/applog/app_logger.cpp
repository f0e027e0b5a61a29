/*
 * Formats structured app events into single redacted lines and trims raw engine output, then
 * appends both to a shared per-category buffer. A logger with no buffer ignores writes and reads
 * back empty lists.
 */
#include "applog/app_logger.h"

#include "core/strings.h"
#include "helpers/sanitize.h"

namespace orvo::applog {

AppLogger AppLogger::New() { return AppLogger(std::make_shared<logBuffer>()); }

// For example, ("info", "auth", "logout", "") gives "INFO auth logout". The message is sanitised
// and trimmed first, and it is left out along with its space when nothing remains.
std::string formatMessage(std::string_view level, std::string_view source, std::string_view event,
                          std::string_view message) {
  std::string redacted = TrimSpace(helpers::SanitizeAppMessage(message));
  std::string out = ToUpperASCII(level);
  // The 3 extra bytes are the three separating spaces.
  out.reserve(out.size() + source.size() + event.size() + redacted.size() + 3);
  out += ' ';
  out += source;
  out += ' ';
  out += event;
  if (!redacted.empty()) {
    out += ' ';
    out += redacted;
  }
  return out;
}

void AppLogger::append(std::string_view category, std::string_view level, std::string_view source,
                       std::string_view event, std::string_view message) const {
  if (!buffer_) return;
  // Redaction and formatting happen before the buffer's lock is taken.
  std::string text = formatMessage(level, source, event, message);
  buffer_->add(newEntry(std::string(category), std::string(level), std::move(text)));
}

void AppLogger::Info(std::string_view source, std::string_view event, std::string_view message) const {
  append(kCategoryApp, "info", source, event, message);
}
void AppLogger::Warn(std::string_view source, std::string_view event, std::string_view message) const {
  append(kCategoryApp, "warn", source, event, message);
}
void AppLogger::Error(std::string_view source, std::string_view event, std::string_view message) const {
  append(kCategoryApp, "error", source, event, message);
}

void AppLogger::AppendRaw(std::string_view category, std::string_view level, std::string_view line) const {
  if (!buffer_) return;
  std::string_view trimmed = TrimSpaceView(line);
  // Blank or whitespace-only lines are skipped entirely.
  if (trimmed.empty()) return;
  buffer_->add(newEntry(std::string(category), std::string(level), std::string(trimmed)));
}

std::vector<LogEntry> AppLogger::Entries() const {
  return buffer_ ? buffer_->Entries() : std::vector<LogEntry>{};
}

std::vector<LogEntry> AppLogger::Tail(const std::string& category, size_t count) const {
  return buffer_ ? buffer_->Tail(category, count) : std::vector<LogEntry>{};
}

void AppLogger::Clear() const {
  if (buffer_) buffer_->Clear();
}

// Matching ignores case. "fatal" or "[error]" anywhere, or "error" preceded by a space, gives
// "error". "warn" also matches "warning". Anything else is "info".
std::string DetectRawLevel(std::string_view line) {
  std::string lower = ToLowerASCII(line);
  if (Contains(lower, "fatal") || Contains(lower, "[error]") || Contains(lower, " error")) return "error";
  if (Contains(lower, "warn")) return "warn";
  return "info";
}

}  // namespace orvo::applog
