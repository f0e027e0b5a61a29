// The shell without a window: serves the page and the bridge over loopback
// HTTP. Window operations do nothing; quit ends Run once beforeClose allows.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "app/bridge.h"
#include "app/shell.h"
#include "shell/assets.h"
#include "shell/http_server.h"

namespace orvo::shell {

class HeadlessShell final : public app::Shell, public std::enable_shared_from_this<HeadlessShell> {
 public:
  HeadlessShell(app::ShellOptions opts, app::Bridge& bridge, const AssetSet& assets);

  // Starts the server, reports its URL through announce, calls startup,
  // serves until quit is honoured, then calls shutdown.
  Status Run(const ListenAddress& addr, const std::function<void(const std::string& url)>& announce);

  Context Ctx() const override { return ctx_; }
  void Hide() override {}
  void Show() override {}
  bool IsMinimised() override { return false; }
  void Restore() override {}
  void SetAlwaysOnTop(bool) override {}
  void Minimise() override {}
  void ToggleMaximise() override {}
  void Quit() override;
  void Emit(std::string_view name, ordered_json payload) override;

 private:
  app::ShellOptions opts_;
  app::Bridge& bridge_;
  HeadlessServer server_;
  Context ctx_ = Context::Background().WithCancel();
  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
};

}  // namespace orvo::shell
