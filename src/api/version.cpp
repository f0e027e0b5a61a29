/*
 * Reads dotted version texts as integer pieces and compares them position by position, padding the
 * shorter one with zeros.
 */
#include "api/version.h"

#include <charconv>

#include "core/strings.h"

namespace orvo::api {

namespace {

// A whole piece with an optional sign, as a 64-bit integer; else 0.
int64_t pieceValue(std::string_view p) {
  // from_chars does not accept '+', so one leading plus is removed here: "+3" reads as 3, while
  // "++3" or a lone "+" give 0.
  if (!p.empty() && p.front() == '+') p.remove_prefix(1);
  if (p.empty() || p.front() == '+') return 0;
  int64_t out = 0;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), out);
  // Trailing text or overflow makes the whole piece 0, so "1-beta" reads as 0.
  if (ec != std::errc() || end != p.data() + p.size()) return 0;
  return out;
}

}  // namespace

std::vector<int64_t> splitVersion(std::string_view v) {
  std::vector<int64_t> out;
  for (const auto& piece : Split(TrimSpaceView(v), ".")) out.push_back(pieceValue(TrimSpaceView(piece)));
  return out;
}

bool versionGreater(std::string_view a, std::string_view b) {
  auto pa = splitVersion(a);
  auto pb = splitVersion(b);
  size_t n = std::max(pa.size(), pb.size());
  for (size_t i = 0; i < n; ++i) {
    int64_t x = i < pa.size() ? pa[i] : 0;
    int64_t y = i < pb.size() ? pb[i] : 0;
    // The first differing position decides, so "1.10" is greater than "1.9" because 10 > 9.
    if (x != y) return x > y;
  }
  return false;
}

}  // namespace orvo::api
