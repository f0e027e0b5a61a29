// The container format of every ".enc" file:
//   "ORVO" | version byte 1 | 12-byte nonce | AES-256-GCM ciphertext + 16-byte tag
// with no associated data, so a container is exactly plaintext + 33 bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace orvo::storage {

inline constexpr std::string_view kBlobMagic = "ORVO";
inline constexpr unsigned char kBlobVersion = 1;
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;
inline constexpr size_t kHeaderSize = 4 + 1 + kNonceSize;  // 17
inline constexpr size_t kKeySize = 32;

struct UnpackedBlob {
  std::string_view nonce;
  std::string_view sealed;  // ciphertext followed by the tag
};

// Header checks only: length >= 17, magic, version 1.
Result<UnpackedBlob> unpackBlob(std::string_view blob);
// Seals plaintext under a fresh random nonce.
Result<std::string> encryptBlob(std::string_view key, std::string_view plaintext);
// Opens a container; damage anywhere from the nonce on fails authentication.
Result<std::string> decryptBlob(std::string_view key, std::string_view blob);

// Bytes from the system's cryptographic random source.
Result<std::string> randomBytes(size_t n);

}  // namespace orvo::storage
