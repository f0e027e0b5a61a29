/*
 * Scrubs a log message by running fixed regular expressions over it in a set order, each pass
 * working on the output of the last: bearer tokens, e-mail local parts, whole URLs, IPv4 and IPv6
 * addresses, localhost, absolute paths, host:port pairs and finally bare domain names. Wider
 * patterns run first so that their text is gone before narrower ones look, which makes a URL one
 * "[redacted]" rather than several pieces.
 */
#include "helpers/sanitize.h"

#include <array>
#include <functional>

#include <re2/re2.h>

#include "core/strings.h"

namespace orvo::helpers {

namespace {

constexpr const char* kRedacted = "[redacted]";

// Compiled once; RE2 objects are safe for concurrent use.
struct Patterns {
  RE2 bearer{R"((?i)Bearer\s+\S+)"};
  RE2 email{R"([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})"};
  RE2 url{R"(https?://[^\s"'<>\])]+)"};
  RE2 ipv4{R"((?:(?:25[0-5]|2[0-4]\d|[01]?\d\d?)\.){3}(?:25[0-5]|2[0-4]\d|[01]?\d\d?)(?::\d{1,5})?)"};
  RE2 ipv6{R"((?:(?:[0-9a-fA-F]{1,4}:){2,}[0-9a-fA-F:.]+|\[(?:[0-9a-fA-F:]+)\](?::\d{1,5})?))"};
  RE2 localhost{R"((?i)\blocalhost(?::\d{1,5})?\b)"};
  RE2 path{R"((^|[^a-zA-Z0-9])(/[a-zA-Z][\w/.-]*))"};
  RE2 hostPort{R"((?i)\b(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z]{2,63}:\d{1,5}\b)"};
  RE2 domain{R"((?i)\b(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z]{2,63}\b)"};
};

const Patterns& patterns() {
  // A function-local static is built once, on the first call, and C++ makes that first
  // construction thread-safe.
  static const Patterns p;
  return p;
}

// Replaces every non-overlapping match with what `replace` makes of it.
// None of the patterns can match an empty string.
std::string replaceAll(const RE2& re, std::string_view text,
                       const std::function<std::string(std::string_view)>& replace) {
  std::string out;
  size_t pos = 0;
  re2::StringPiece m;
  const re2::StringPiece whole(text.data(), text.size());
  // Each search runs over the whole text starting at pos rather than over a substring, so \b and
  // the path pattern's leading character still see the text before pos.
  while (pos <= text.size() && re.Match(whole, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
    size_t start = static_cast<size_t>(m.data() - text.data());
    out.append(text.substr(pos, start - pos));
    out += replace(std::string_view(m.data(), m.size()));
    pos = start + m.size();
    if (m.empty()) {
      if (pos < text.size()) out += text[pos];
      ++pos;
    }
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

void replaceAllWith(const RE2& re, std::string& text, std::string_view rewrite) {
  // GlobalReplace reads a backslash-digit in rewrite as a group reference; the path pass relies on
  // this to put back the character that came before the slash.
  RE2::GlobalReplace(&text, re, rewrite);
}

bool keepsDomain(std::string_view match) {
  static constexpr std::array<std::string_view, 7> kFileEndings = {".exe", ".dll", ".dat", ".json",
                                                                   ".log", ".enc", ".go"};
  std::string lower = ToLowerASCII(match);
  for (auto ending : kFileEndings) {
    if (EndsWith(lower, ending)) return true;
  }
  return false;
}

}  // namespace

std::string maskEmail(std::string_view match) {
  size_t at = match.rfind('@');
  if (at == std::string_view::npos || at == 0) return "[email]";
  std::string out = "***";
  out.append(match.substr(at));
  return out;
}

std::string SanitizeAppMessage(std::string_view input) {
  const Patterns& p = patterns();
  std::string text(input);
  replaceAllWith(p.bearer, text, "Bearer [redacted]");
  // The e-mail pattern cannot match without an "@", so the scan is skipped when the text has none.
  if (text.find('@') != std::string::npos) {
    text = replaceAll(p.email, text, [](std::string_view m) { return maskEmail(m); });
  }
  replaceAllWith(p.url, text, kRedacted);
  replaceAllWith(p.ipv4, text, kRedacted);
  replaceAllWith(p.ipv6, text, kRedacted);
  replaceAllWith(p.localhost, text, kRedacted);
  replaceAllWith(p.path, text, "\\1[redacted]");
  replaceAllWith(p.hostPort, text, kRedacted);
  // File names have the shape of a domain, and those with a listed ending are kept: "config.json"
  // stays as it is, while "api.example.com" becomes "[redacted]".
  text = replaceAll(p.domain, text, [](std::string_view m) {
    return keepsDomain(m) ? std::string(m) : std::string(kRedacted);
  });
  return text;
}

}  // namespace orvo::helpers
