// The program: single-instance check, App, and the shell that hosts the page
// (the window by default, loopback HTTP with --headless).
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "shell/assets.h"

namespace orvo::shell {

// args: the command line without the program name. Returns when the
// application has ended (or handed its arguments to a running instance).
Status Run(const AssetSet& files, const std::vector<std::string>& args);

}  // namespace orvo::shell
