/*
 * Compares and folds UTF-8 strings one code point at a time through ICU. Both functions share
 * nextFolded, so they give the same fold for the same input.
 */
#include "core/unicode_fold.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace orvo {
namespace {

// Next folded code point of s starting at i (advances i).
UChar32 nextFolded(std::string_view s, int32_t& i) {
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  // U8_NEXT yields a negative value for an ill-formed sequence and steps past it. Turning that
  // value into U+FFFD makes all such bytes compare equal to one another.
  if (c < 0) c = 0xFFFD;
  return u_foldCase(c, U_FOLD_CASE_DEFAULT);
}

}  // namespace

bool EqualFoldUnicode(std::string_view a, std::string_view b) {
  int32_t i = 0;
  int32_t j = 0;
  const auto na = static_cast<int32_t>(a.size());
  const auto nb = static_cast<int32_t>(b.size());
  while (i < na && j < nb) {
    if (nextFolded(a, i) != nextFolded(b, j)) return false;
  }
  // Input left over on either side means the code point counts differ, so the strings are unequal.
  return i == na && j == nb;
}

std::string FoldCaseUnicode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c = nextFolded(s, i);
    uint8_t buf[U8_MAX_LENGTH];
    int32_t len = 0;
    UBool err = false;
    U8_APPEND(buf, len, U8_MAX_LENGTH, c, err);
    (void)err;  // a folded code point always fits
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
  }
  return out;
}

}  // namespace orvo
