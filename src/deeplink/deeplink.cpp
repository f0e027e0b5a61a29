/*
 * Turns command-line texts into orvo links and buffers them for the page. Parse trims the text and
 * splits it with parseURL into scheme, host, path and query, then uses the host to pick the kind:
 * add takes the percent-decoded path and import takes the link query value. Queue holds accepted
 * links under one mutex until the first Drain, after which Accept tells callers to deliver
 * directly.
 */
#include "deeplink/deeplink.h"

#include <algorithm>

#include "core/strings.h"

namespace orvo::deeplink {

namespace {

bool isSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of a path segment: "%XX" becomes its byte, "+" stays.
// Any malformed escape makes the whole decoding fail.
std::optional<std::string> unescapePathSegment(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]);
    int lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// The parts of an absolute URL this grammar needs. A text without a valid
// scheme, or with control characters or spaces inside, does not parse.
struct urlParts {
  std::string scheme;
  std::string host;
  std::string path;      // raw
  std::string rawQuery;  // without "?"
};

std::optional<urlParts> parseURL(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ') return std::nullopt;
  }
  size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    if (!isSchemeChar(s[i], i == 0)) return std::nullopt;
  }
  urlParts u;
  u.scheme = ToLowerASCII(s.substr(0, colon));
  std::string_view rest = s.substr(colon + 1);
  // The fragment is cut off before the query is looked for, so a '?' inside the fragment is not
  // taken as a query.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    // User info is dropped up to the last '@', leaving the host and an optional port.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    // A port, when present, must be digits.
    if (size_t pc = authority.rfind(':'); pc != std::string_view::npos && !authority.starts_with('[')) {
      std::string_view port = authority.substr(pc + 1);
      if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
      }
      authority = authority.substr(0, pc);
    }
    auto host = unescapePathSegment(authority);
    if (!host) return std::nullopt;
    u.host = *host;
  }
  // Without "//" there is no host and everything left is the path, so "orvo:add/x" fails later on
  // the empty host.
  u.path = std::string(rest);
  return u;
}

std::string importValue(std::string_view rawQuery) {
  constexpr std::string_view kFirst = "link=";
  constexpr std::string_view kLater = "&link=";
  // Everything after link=, including any later '&' pairs, becomes the value.
  if (rawQuery.starts_with(kFirst)) return std::string(rawQuery.substr(kFirst.size()));
  if (size_t at = rawQuery.find(kLater); at != std::string_view::npos) {
    return std::string(rawQuery.substr(at + kLater.size()));
  }
  return {};
}

}  // namespace

ordered_json ToJSON(const Link& l) { return ordered_json{{"kind", l.Kind}, {"value", l.Value}}; }

std::optional<Link> Parse(std::string_view text) {
  auto u = parseURL(TrimSpaceView(text));
  if (!u || u->scheme != "orvo") return std::nullopt;
  Link l;
  std::string host = ToLowerASCII(u->host);
  if (host == kKindAdd) {
    // A broken escape in the path makes the whole URL unparsable.
    auto decoded = unescapePathSegment(u->path);
    if (!decoded) return std::nullopt;
    const std::string& path = *decoded;
    // Leading and trailing slashes are trimmed, so "//abc/" gives "abc" while inner slashes as in
    // "a/b" stay. An all-slash path gives an empty value, which is rejected below.
    size_t b = path.find_first_not_of('/');
    size_t e = path.find_last_not_of('/');
    l.Kind = kKindAdd;
    l.Value = b == std::string::npos ? std::string{} : path.substr(b, e - b + 1);
  } else if (host == kKindImport) {
    std::string raw = importValue(u->rawQuery);
    auto decoded = unescapePathSegment(raw);
    l.Kind = kKindImport;
    // A malformed escape in the import value is not fatal: the raw text is kept, so "link=a%zz"
    // yields "a%zz".
    l.Value = decoded ? *decoded : raw;
  } else {
    return std::nullopt;
  }
  l.Value = TrimSpace(l.Value);
  if (l.Value.empty()) return std::nullopt;
  return l;
}

std::vector<Link> ParseAll(const std::vector<std::string>& texts) {
  std::vector<Link> out;
  for (const auto& t : texts) {
    if (auto l = Parse(t)) out.push_back(std::move(*l));
  }
  return out;
}

bool Queue::Accept(const Link& l) {
  if (l.IsEmpty()) return false;
  std::lock_guard lock(mu_);
  // After Drain every link is passed straight through, with no duplicate check.
  if (ready_) return true;
  if (std::find(links_.begin(), links_.end(), l) != links_.end()) return false;
  // When the buffer is full the oldest link is dropped, so at most kCapacity (16) links are held.
  if (links_.size() >= kCapacity) links_.pop_front();
  links_.push_back(l);
  return false;
}

std::vector<Link> Queue::Drain() {
  std::lock_guard lock(mu_);
  // ready_ flips in the same critical section that empties links_. An Accept after this returns
  // true, and a link accepted before it is already in out.
  ready_ = true;
  std::vector<Link> out(links_.begin(), links_.end());
  links_.clear();
  return out;
}

}  // namespace orvo::deeplink
