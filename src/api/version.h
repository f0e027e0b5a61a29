// Comparing dotted version texts such as "1.6.1".
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace orvo::api {

// Trims, splits at every "." and reads each trimmed piece as a decimal
// integer; a piece that is not a plain integer counts as 0 ("1.6.1-beta"
// gives 1, 6, 0).
std::vector<int64_t> splitVersion(std::string_view v);

// Whether a is greater than b, missing positions counting as 0 ("1.6"
// equals "1.6.0", "" equals "0").
bool versionGreater(std::string_view a, std::string_view b);

}  // namespace orvo::api
