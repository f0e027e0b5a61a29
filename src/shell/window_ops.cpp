/*
 * Binds three bridge operations to shell methods through a weak pointer, so a call made after the
 * shell is gone does nothing.
 */
#include "shell/window_ops.h"

#include "app/bind.h"

namespace orvo::shell {

void BindWindowOperations(app::Bridge& b, std::weak_ptr<app::Shell> shell) {
  auto with = [shell](void (app::Shell::*op)()) {
    return [shell, op] {
      if (auto s = shell.lock()) (s.get()->*op)();
    };
  };
  app::BindOp(b, "WindowMinimise", with(&app::Shell::Minimise));
  app::BindOp(b, "WindowToggleMaximise", with(&app::Shell::ToggleMaximise));
  app::BindOp(b, "WindowQuit", with(&app::Shell::Quit));
}

}  // namespace orvo::shell
