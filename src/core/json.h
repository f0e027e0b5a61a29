// JSON helpers over nlohmann-json: decoding that reports errors as values,
// and the two encodings the program writes (compact and two-space indented).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace orvo {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Decodes text; the error carries the parser's own explanation.
Result<json> DecodeJSON(std::string_view text);
Result<ordered_json> DecodeOrderedJSON(std::string_view text);

// Compact encoding; invalid UTF-8 is replaced rather than thrown.
std::string EncodeJSON(const json& v);
std::string EncodeJSON(const ordered_json& v);
// Two-space indented encoding.
std::string EncodeJSONIndent(const json& v);
std::string EncodeJSONIndent(const ordered_json& v);

// Typed reads that never throw: a missing member or a member of another
// type gives the fallback.
std::string StringOr(const json& obj, std::string_view key, std::string fallback = {});
bool BoolOr(const json& obj, std::string_view key, bool fallback = false);
int64_t IntOr(const json& obj, std::string_view key, int64_t fallback = 0);

}  // namespace orvo
