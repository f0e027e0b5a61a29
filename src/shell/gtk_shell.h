// The desktop window: GTK 3 with a WebKitGTK view. Page files come from
// memory through the "orvo://" scheme, calls arrive through the "orvo"
// script message handler and results and events go back through script
// evaluation. No network port is opened.
#pragma once

#include <memory>

#include "app/bridge.h"
#include "app/shell.h"
#include "core/error.h"
#include "shell/assets.h"

namespace orvo::shell {

// Runs the window until the application ends; an error when no display is
// available or the window cannot be created.
Status RunWindow(app::ShellOptions opts, app::Bridge& bridge, const AssetSet& assets);

}  // namespace orvo::shell
