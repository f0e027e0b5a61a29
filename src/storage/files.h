// File operations of the storage layer, errors as values ("open <path>:
// <reason>"); a missing file wraps ErrNotExist().
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/error.h"

namespace orvo::storage {

Result<std::string> readFile(const std::string& path);
// Creates dir and any missing parents with mode.
Status mkdirAll(const std::string& dir, mode_t mode);
// Replaces path atomically: an exclusive "<base>.<random>.tmp" (mode 0600) in
// the same directory is written, flushed to disk, closed and renamed over
// path, then the directory is flushed so the rename survives a power cut.
// On failure the temporary file is deleted and path is untouched.
Status writeFileAtomic(const std::string& path, std::string_view data);
// Creates path whole or not at all, and never replaces an existing one: the
// data goes to a flushed temporary file that is then linked into place. An
// existing path fails with EEXIST's error.
Status createFileAtomic(const std::string& path, std::string_view data);
// Deletes path; a missing file is success.
Status removeFile(const std::string& path);
// The directory part of path ("." when it has none).
std::string dirName(const std::string& path);

}  // namespace orvo::storage
