// Locating the engine executables: a "bin" directory beside the program or
// beside any of its parent directories (or the working directory's).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace orvo::vpn {

// Absolute path of the engine, or empty text when none was found.
std::string resolveXrayPath();
std::string resolveSingBoxPath();

// The same search, keeping the reason on failure:
// "xray binary not found in root bin directory. Tried: <path>, <path>, ...".
Result<std::string> locateXray();
Result<std::string> locateSingBox();

// Tries root/"bin"/candidate for every root in order, every candidate in
// order; the first that exists and is not a directory wins.
Result<std::string> resolveBinaryPath(std::string_view label, const std::vector<std::string>& candidates);

// The program's own directory and its parents, then the working directory
// and its parents, without repeats.
std::vector<std::string> binarySearchRoots();

// Tests: search only these roots (nullopt restores the real search).
void setBinarySearchRootsForTesting(std::optional<std::vector<std::string>> roots);

}  // namespace orvo::vpn
