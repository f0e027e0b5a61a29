// Redaction of free log text: tokens, e-mail local parts, URLs, addresses,
// paths and domain names never reach the in-memory log.
#pragma once

#include <string>
#include <string_view>

namespace orvo::helpers {

std::string SanitizeAppMessage(std::string_view text);

// "***@domain" for one matched address; "[email]" when it has no "@" or
// starts with one.
std::string maskEmail(std::string_view match);

}  // namespace orvo::helpers
