/*
 * Records the product version when the descriptor yields one, then runs the shell with the
 * embedded frontend and the arguments after the program name; a start-up failure is printed to
 * stderr and exits with 1.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/descriptor.h"
#include "core/app_version.h"
#include "orvo/project_descriptor.h"
#include "shell/embedded_frontend.h"
#include "shell/run.h"

int main(int argc, char** argv) {
  if (std::string v = orvo::app::ProductVersion(orvo::kProjectDescriptor); !v.empty()) {
    orvo::SetAppVersion(v);
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto s = orvo::shell::Run(orvo::shell::EmbeddedFrontend(), args); !s) {
    std::fputs(fmt::format("orvo failed to start: {}\n", s.error().message()).c_str(), stderr);
    return 1;
  }
  return 0;
}
