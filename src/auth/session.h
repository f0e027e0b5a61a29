// The signed-in state kept in "session.enc", and the device identifier.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace orvo::auth {

inline constexpr const char* kSessionFile = "session.enc";

struct Session {
  std::string Email;  // trimmed
  std::string Token;
  bool Guest = false;

  // Signed in: not a guest, e-mail and token both present.
  bool IsAuthenticated() const { return !Guest && !Email.empty() && !Token.empty(); }
  // Guest: the flag set and no token.
  bool IsGuest() const { return Guest && Token.empty(); }
  bool HasSession() const { return IsAuthenticated() || IsGuest(); }

  bool operator==(const Session&) const = default;
};
// {"email","token","guest" (omitted when false)}.
ordered_json EncodeSession(const Session& s);
// Missing or null members stay empty; a member of the wrong type fails.
Result<Session> DecodeSession(const json& j);

// 16 lower-case hex digits: SHA-256 of "orvo:" + the trimmed, lower-cased
// host name.
std::string ComputeHWID(std::string_view hostname);
// ComputeHWID of the name the system reports (empty when unreadable).
std::string getHWID();

}  // namespace orvo::auth
