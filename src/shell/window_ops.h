// Window operations the page calls directly (its own title bar): minimise,
// toggle maximise and quit. Quit goes through beforeClose like any close, so
// it only hides the window unless the tray asked to quit.
#pragma once

#include <memory>

#include "app/bridge.h"
#include "app/shell.h"

namespace orvo::shell {

void BindWindowOperations(app::Bridge& b, std::weak_ptr<app::Shell> shell);

}  // namespace orvo::shell
