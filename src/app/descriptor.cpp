/*
 * Reads the descriptor JSON and returns the trimmed info.productVersion, or "" when any level is
 * missing or has the wrong type.
 */
#include "app/descriptor.h"

#include "core/json.h"
#include "core/strings.h"

namespace orvo::app {

std::string ProductVersion(std::string_view descriptor) {
  auto doc = DecodeJSON(descriptor);
  if (!doc || !doc->is_object()) return {};
  auto info = doc->find("info");
  if (info == doc->end() || !info->is_object()) return {};
  return TrimSpace(StringOr(*info, "productVersion"));
}

}  // namespace orvo::app
