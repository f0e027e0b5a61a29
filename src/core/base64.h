// Strict RFC 4648 Base64 decoding in its four common forms. A padded
// alphabet needs whole four-character groups with correct padding; a raw
// one refuses "=". Nothing is skipped: strip white space before calling.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace orvo {

enum class Base64Encoding {
  Std,     // "+/" with "=" padding
  RawStd,  // "+/" without padding
  URL,     // "-_" with "=" padding
  RawURL,  // "-_" without padding
};

Result<std::string> DecodeBase64(std::string_view in, Base64Encoding enc);

}  // namespace orvo
