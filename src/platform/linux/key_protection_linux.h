// Linux key protection. "key.dat" opens with a marker line naming how the key
// is kept, so a later run never mistakes one form for another:
//   "orvo-key/secret-service\n<item id>"  the key lives in the desktop keyring
//                                         (Secret Service), found by the id;
//   "orvo-key/file\n<32 key bytes>"       the key lives in the file itself,
//                                         guarded by mode 0600 and a 0700
//                                         data directory only.
#pragma once

#include <memory>
#include <string_view>

#include "platform/key_protection.h"

namespace orvo::platform {

inline constexpr std::string_view kKeyringKeyMarker = "orvo-key/secret-service";
inline constexpr std::string_view kFileKeyMarker = "orvo-key/file";

enum class KeyringUse {
  kWhenReachable,  // new keys go to the keyring when a Secret Service is reachable
  kNever,          // new keys always go to the file
};

// Whatever `use` says, an existing "key.dat" is read by its marker: a key kept
// in the keyring is looked up there, and fails when no keyring is reachable.
std::shared_ptr<KeyProtection> NewLinuxKeyProtection(KeyringUse use);

// True when a session bus is configured and a Secret Service owns its name
// there. Never autolaunches a bus.
bool SecretServiceReachable();

}  // namespace orvo::platform
