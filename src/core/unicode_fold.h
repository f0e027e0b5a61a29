// Unicode simple case folding (ICU's per-code-point folding), for comparing
// user-typed identifiers such as e-mail addresses without regard to case.
#pragma once

#include <string>
#include <string_view>

namespace orvo {

// True when a and b are equal under simple case folding, code point by code
// point. Invalid UTF-8 bytes compare as U+FFFD.
bool EqualFoldUnicode(std::string_view a, std::string_view b);

// The simple case fold of s, as UTF-8.
std::string FoldCaseUnicode(std::string_view s);

}  // namespace orvo
