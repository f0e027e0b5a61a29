// The per-user data directory and its encrypted JSON containers. Every file
// that holds user data is sealed with one master key kept in "key.dat"; the
// owners name their files, pass their records and decide what a failed read
// means.
#pragma once

#include <string>
#include <string_view>

#include "applog/app_logger.h"
#include "core/error.h"
#include "core/json.h"

namespace orvo::storage {

// $XDG_CONFIG_HOME (else $HOME/.config) + "/orvo", computed on every call;
// without either, the directory of the running executable, else ".".
// Nothing is created here.
std::string DataDir();
// DataDir() joined with name; no directory is created.
std::string DataPath(std::string_view name);

// Reads, decrypts and decodes one container. A missing file fails with an
// error wrapping ErrNotExist(). Creates "key.dat" (and the data directory)
// when no key exists yet.
Status ReadJSON(const std::string& path, json& out);
Status ReadJSON(const std::string& path, ordered_json& out);
// Encodes (two-space indent), encrypts and atomically replaces the file: a
// reader sees the old file or the new one, whole; a failed write leaves the
// old file and no temporary file behind.
Status WriteJSON(const std::string& path, const json& record);
Status WriteJSON(const std::string& path, const ordered_json& record);
// Deletes a file; a missing file is success.
Status Remove(const std::string& path);

// Where the one note about a weakly protected master key goes (the first
// key load of the process); a default logger drops it.
void SetLogger(applog::AppLogger log);

// Errors owners and tests may test for with Error::Is.
const Error& ErrNotExist();           // "file does not exist"
const Error& ErrInvalidFormat();      // "storage: invalid encrypted file format"
const Error& ErrInvalidKeySize();     // "storage: invalid master key size"
const Error& ErrAuthentication();     // "storage: message authentication failed"
const Error& ErrEmptyKeyMaterial();   // "storage: empty key material"
const Error& ErrEmptyProtectedKey();  // "storage: empty protected key"

}  // namespace orvo::storage
