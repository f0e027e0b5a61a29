// What App needs of the desktop shell that hosts the page: window
// operations, events to the page, and the callbacks it calls. Two shells
// implement it (src/shell/): the WebKitGTK window and the headless HTTP
// server. A started shell is App's `ctx`.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/json.h"

namespace orvo::app {

class Shell {
 public:
  virtual ~Shell() = default;

  // Ends when the shell stops; background tasks started with it watch it.
  virtual Context Ctx() const = 0;

  virtual void Hide() = 0;
  virtual void Show() = 0;
  virtual bool IsMinimised() = 0;
  virtual void Restore() = 0;
  virtual void SetAlwaysOnTop(bool on) = 0;
  virtual void Minimise() = 0;
  virtual void ToggleMaximise() = 0;
  // Asks the shell to end: it calls beforeClose first, and when that does not
  // prevent it, stops and calls shutdown.
  virtual void Quit() = 0;

  // Sends an event with its payload values (a JSON array) to every page.
  virtual void Emit(std::string_view name, ordered_json payload) = 0;
};

struct RGBA {
  int r = 0, g = 0, b = 0, a = 255;
};

// Window options and callbacks handed to a shell.
struct ShellOptions {
  std::string title;
  int width = 0, height = 0;
  int minWidth = 0, minHeight = 0;
  RGBA background;
  bool frameless = false;
  bool hideOnClose = false;
  // Once the shell runs (window exists, server listens).
  std::function<void(std::shared_ptr<Shell>)> startup;
  // Before every close and before honouring a quit; true prevents it.
  std::function<bool()> beforeClose;
  // Once, as the shell ends.
  std::function<void()> shutdown;
  // A second launch handed over its arguments and working directory.
  std::function<void(std::vector<std::string> args, std::string cwd)> secondInstance;
};

}  // namespace orvo::app
