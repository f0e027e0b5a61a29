/*
 * Runs the shell without a window: Run starts the HTTP server, reports its URL, calls startup and
 * blocks on a condition variable until Quit sets the flag, then cancels the context, stops the
 * server and calls shutdown.
 */
#include "shell/headless_shell.h"

namespace orvo::shell {

HeadlessShell::HeadlessShell(app::ShellOptions opts, app::Bridge& bridge, const AssetSet& assets)
    : opts_(std::move(opts)), bridge_(bridge), server_(bridge, assets) {}

Status HeadlessShell::Run(const ListenAddress& addr,
                          const std::function<void(const std::string&)>& announce) {
  if (auto s = server_.Start(addr); !s) return s;
  if (announce) announce(server_.URL());
  if (opts_.startup) opts_.startup(shared_from_this());
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return quit_; });
  }
  ctx_.Cancel();
  server_.Stop();
  if (opts_.shutdown) opts_.shutdown();
  return Ok();
}

void HeadlessShell::Quit() {
  // A veto from beforeClose leaves Run waiting.
  if (opts_.beforeClose && opts_.beforeClose()) return;
  std::lock_guard lock(mu_);
  quit_ = true;
  cv_.notify_all();
}

void HeadlessShell::Emit(std::string_view name, ordered_json payload) {
  bridge_.Emit(name, std::move(payload));
}

}  // namespace orvo::shell
