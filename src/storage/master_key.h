// The process-wide master key: loaded from (or created in) "key.dat" once,
// then served from a cache that is never cleared.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/key_protection.h"

namespace orvo::storage {

// A copy of the cached key, loading or creating it on first use. A failure
// caches nothing, so the next call tries again.
Result<std::string> getMasterKey();

// Wrap and unwrap through the platform's protection; empty input fails
// before the platform is asked.
Result<std::string> protectKeyMaterial(platform::KeyProtection& protection, std::string_view key);
Result<std::string> unprotectKeyMaterial(platform::KeyProtection& protection, std::string_view stored);

// Test hooks. The protection used for "key.dat" (nullptr: the platform's);
// and forgetting the cached key so the next use reads "key.dat" again.
void SetKeyProtectionForTesting(std::shared_ptr<platform::KeyProtection> protection);
void ResetMasterKeyForTesting();

}  // namespace orvo::storage
