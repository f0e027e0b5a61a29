// The page's files, embedded at build time from the Vite output (the
// generated source is written by the build; see cmake/parts/shell.cmake).
#pragma once

#include "shell/assets.h"

namespace orvo::shell {

const AssetSet& EmbeddedFrontend();

}  // namespace orvo::shell
