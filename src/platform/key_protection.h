// Protection of the master key at rest: the platform wraps the 32 key bytes
// for "key.dat" so that only the same user (on the same machine) can unwrap
// them. Windows uses the per-user data-protection API; Linux keeps the key in
// the desktop keyring, or in the file itself guarded by permissions.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace orvo::platform {

class KeyProtection {
 public:
  virtual ~KeyProtection() = default;

  // The bytes to store in "key.dat" for `key` (never empty input).
  virtual Result<std::string> Protect(std::string_view key) = 0;
  // The key bytes from the content of "key.dat" (never empty input). Fails
  // rather than guessing when the content cannot be unwrapped here.
  virtual Result<std::string> Unprotect(std::string_view stored) = 0;
  // A note for the log when `stored` keeps the key with less than the
  // platform's per-user protection; empty otherwise.
  virtual std::string Caveat(std::string_view stored) const = 0;
};

// The current user's key protection on this platform.
std::shared_ptr<KeyProtection> DefaultKeyProtection();

}  // namespace orvo::platform
