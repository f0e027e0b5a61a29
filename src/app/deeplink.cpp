// Deep links reaching the running program: launch arguments, a second
// launch, a URL handed over by the system; and the page's drain.
#include "deeplink/deeplink.h"

#include "app/app.h"

namespace orvo::app {

std::vector<deeplink::Link> App::ConsumePendingDeepLinks() { return deepLinks_.Drain(); }

void App::handleLaunchArgs(const std::vector<std::string>& args) {
  for (const auto& l : deeplink::ParseAll(args)) handleDeepLink(l.Kind, l.Value);
}

void App::handleDeepLink(const std::string& kind, const std::string& value) {
  deeplink::Link l{kind, value};
  if (deepLinks_.Accept(l)) emitDeepLink(l);
  showWindow();
}

void App::emitDeepLink(const deeplink::Link& l) {
  if (l.IsEmpty()) return;
  emit("deep-link", ordered_json::array({deeplink::ToJSON(l)}));
}

void App::onSecondInstanceLaunch(const std::vector<std::string>& args, const std::string& /*cwd*/) {
  handleLaunchArgs(args);
  showWindow();
}

void App::onUrlOpen(const std::string& url) {
  if (auto l = deeplink::Parse(url)) handleDeepLink(l->Kind, l->Value);
}

}  // namespace orvo::app
