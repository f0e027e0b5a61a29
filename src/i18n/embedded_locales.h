// The dictionaries compiled into the program (generated at build time from
// locales/*.json).
#pragma once

#include <optional>
#include <string_view>

namespace orvo::i18n {

// The bytes of an embedded file by its path in the source tree
// ("locales/ru.json"), or nothing.
std::optional<std::string_view> EmbeddedLocaleFile(std::string_view name);

}  // namespace orvo::i18n
