/*
 * Seals and opens the storage container with AES-256-GCM. encryptBlob writes the magic, the
 * version and a fresh random nonce, followed by the ciphertext and tag. decryptBlob checks the
 * header with unpackBlob, splits off the trailing tag, and lets GCM verification reject any
 * change. gcmContext prepares a context for either direction from one key and nonce.
 */
#include "storage/blob.h"

#include <climits>
#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "storage/storage.h"

namespace orvo::storage {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// OpenSSL takes unsigned byte pointers; these view string data as such without copying.
const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

Result<CipherCtx> gcmContext(std::string_view key, std::string_view nonce, bool encrypt) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return Fail("storage: cipher context unavailable");
  int enc = encrypt ? 1 : 0;
  // The cipher is chosen first, without a key, so that the IV length (12 here) can be set before
  // the key and nonce are installed.
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce), enc) != 1) {
    return Fail("storage: cipher setup failed");
  }
  return ctx;
}

}  // namespace

Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  // n == 0 skips RAND_bytes and returns an empty string.
  if (n > 0 && RAND_bytes(bytes(out), static_cast<int>(n)) != 1) return Fail("storage: random source failed");
  return out;
}

Result<UnpackedBlob> unpackBlob(std::string_view blob) {
  if (blob.size() < kHeaderSize || !blob.starts_with(kBlobMagic)) return Fail(ErrInvalidFormat());
  // The byte that follows the 4-byte magic.
  auto version = static_cast<unsigned char>(blob[4]);
  if (version != kBlobVersion) {
    return Fail(Error::WithCause(fmt::format("{}: version {}", ErrInvalidFormat().message(), version),
                                 ErrInvalidFormat()));
  }
  // The nonce is bytes 5 to 16 and the rest is sealed; both views point into blob and are valid
  // only while it is.
  return UnpackedBlob{blob.substr(5, kNonceSize), blob.substr(kHeaderSize)};
}

Result<std::string> encryptBlob(std::string_view key, std::string_view plaintext) {
  if (key.size() != kKeySize) return Fail(ErrInvalidKeySize());
  // The whole output length must fit in the int lengths OpenSSL takes.
  if (plaintext.size() > static_cast<size_t>(INT_MAX) - kHeaderSize - kTagSize) {
    return Fail("storage: record too large");
  }
  auto nonce = randomBytes(kNonceSize);
  if (!nonce) return Fail(nonce.error());
  auto ctx = gcmContext(key, *nonce, true);
  if (!ctx) return Fail(ctx.error());

  std::string out;
  out.reserve(kHeaderSize + plaintext.size() + kTagSize);
  out.append(kBlobMagic);
  out.push_back(static_cast<char>(kBlobVersion));
  out.append(*nonce);
  // Sized to the final length up front: a 10-byte plaintext gives 17 + 10 + 16 = 43 bytes.
  out.resize(kHeaderSize + plaintext.size() + kTagSize);
  unsigned char* cipher = bytes(out) + kHeaderSize;
  int len = 0, fin = 0;
  // GCM writes exactly one output byte per input byte, so the tag goes straight after the
  // plaintext.size() bytes of ciphertext.
  if (EVP_EncryptUpdate(ctx->get(), cipher, &len, bytes(plaintext), static_cast<int>(plaintext.size())) !=
          1 ||
      EVP_EncryptFinal_ex(ctx->get(), cipher + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          cipher + plaintext.size()) != 1) {
    return Fail("storage: encryption failed");
  }
  return out;
}

Result<std::string> decryptBlob(std::string_view key, std::string_view blob) {
  if (key.size() != kKeySize) return Fail(ErrInvalidKeySize());
  auto parts = unpackBlob(blob);
  if (!parts) return Fail(parts.error());
  // Anything shorter than 16 bytes cannot hold a tag, so it is treated as tampered.
  if (parts->sealed.size() < kTagSize) return Fail(ErrAuthentication());
  auto ctx = gcmContext(key, parts->nonce, false);
  if (!ctx) return Fail(ctx.error());

  std::string_view cipher = parts->sealed.substr(0, parts->sealed.size() - kTagSize);
  // Copied into a mutable string because EVP_CTRL_GCM_SET_TAG takes a non-const pointer.
  std::string tag(parts->sealed.substr(cipher.size()));
  std::string out(cipher.size(), '\0');
  int len = 0, fin = 0;
  if (EVP_DecryptUpdate(ctx->get(), bytes(out), &len, bytes(cipher), static_cast<int>(cipher.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx->get(), bytes(out) + len, &fin) != 1) {
    // A tag mismatch surfaces in EVP_DecryptFinal_ex, and every failure here is reported as an
    // authentication failure.
    return Fail(ErrAuthentication());
  }
  out.resize(static_cast<size_t>(len + fin));
  return out;
}

}  // namespace orvo::storage
