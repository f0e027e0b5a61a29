// Byte spans of a JSON array's elements, exactly as they stand in the text
// (surrounding white space excluded), for callers that keep each element's
// original bytes instead of a re-encoding.
#pragma once

#include <string_view>
#include <vector>

#include "core/error.h"

namespace orvo {

// Validates `text` as one JSON value (the error is the parser's own message)
// and, when it is an array, returns views into `text`, one per element.
// A valid value that is not an array fails with "json: not an array".
Result<std::vector<std::string_view>> SplitJSONArray(std::string_view text);

}  // namespace orvo
