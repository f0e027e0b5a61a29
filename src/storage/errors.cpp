/*
 * Defines the storage layer's sentinel errors as function-local statics. Each is built once, on
 * first use, and every caller gets the same object to wrap or match against.
 */
#include "storage/storage.h"

namespace orvo::storage {

const Error& ErrNotExist() {
  static const Error e = Error::Sentinel("file does not exist");
  return e;
}
const Error& ErrInvalidFormat() {
  static const Error e = Error::Sentinel("storage: invalid encrypted file format");
  return e;
}
const Error& ErrInvalidKeySize() {
  static const Error e = Error::Sentinel("storage: invalid master key size");
  return e;
}
const Error& ErrAuthentication() {
  static const Error e = Error::Sentinel("storage: message authentication failed");
  return e;
}
const Error& ErrEmptyKeyMaterial() {
  static const Error e = Error::Sentinel("storage: empty key material");
  return e;
}
const Error& ErrEmptyProtectedKey() {
  static const Error e = Error::Sentinel("storage: empty protected key");
  return e;
}

}  // namespace orvo::storage
