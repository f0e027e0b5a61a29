// Text helpers shared by every module.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvo {

// Removes leading and trailing white space: ASCII white space and the
// Unicode White_Space characters in UTF-8 (U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view TrimSpaceView(std::string_view s);
std::string TrimSpace(std::string_view s);
bool IsBlank(std::string_view s);

// ASCII-only case mapping; other bytes are left alone.
std::string ToLowerASCII(std::string_view s);
std::string ToUpperASCII(std::string_view s);
bool EqualFoldASCII(std::string_view a, std::string_view b);

// Splits on every occurrence of sep (an empty input gives one empty part).
std::vector<std::string> Split(std::string_view s, std::string_view sep);
// Splits into lines on "\n", dropping a trailing "\r" from each.
std::vector<std::string> SplitLines(std::string_view s);

bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);
bool Contains(std::string_view s, std::string_view part);

std::string Join(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace orvo
