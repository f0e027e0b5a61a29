/*
 * Converts Session to and from its JSON form, and derives the device identifier by hashing the
 * host name with OpenSSL's SHA-256 and keeping the first 8 digest bytes as hex.
 */
#include "auth/session.h"

#include <limits.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "core/strings.h"

namespace orvo::auth {

ordered_json EncodeSession(const Session& s) {
  ordered_json j = ordered_json::object();
  j["email"] = s.Email;
  j["token"] = s.Token;
  if (s.Guest) j["guest"] = true;
  return j;
}

Result<Session> DecodeSession(const json& j) {
  Session s;
  // A null document decodes to an empty, signed-out session rather than failing.
  if (j.is_null()) return s;
  if (!j.is_object()) return Failf("session: expected an object, got {}", j.type_name());
  for (auto [key, field] : {std::pair{"email", &s.Email}, std::pair{"token", &s.Token}}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_string()) return Failf("session: member {:?} is {}", key, it->type_name());
    *field = it->get<std::string>();
  }
  if (auto it = j.find("guest"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) return Failf("session: member \"guest\" is {}", it->type_name());
    s.Guest = it->get<bool>();
  }
  return s;
}

std::string ComputeHWID(std::string_view hostname) {
  std::string input = "orvo:" + ToLowerASCII(TrimSpace(hostname));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(input.data(), input.size(), digest, &len, EVP_sha256(), nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  // The size check runs before each pair of digits is added, so exactly 8 bytes give the 16
  // characters.
  for (unsigned int i = 0; i < len && out.size() < 16; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

std::string getHWID() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte is held back for the terminator, and a failed call falls back to hashing an empty
  // name.
  if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
  return ComputeHWID(name);
}

}  // namespace orvo::auth
