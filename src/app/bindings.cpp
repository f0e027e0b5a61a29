// Every operation the page can call, registered by its page-facing name.
// Each theme registers its own in a bind<Theme>() function; Bind lists them.
#include "app/app.h"
#include "app/bind.h"

namespace orvo::app {

void App::Bind(Bridge& b) {
  bindInfo(b);
  bindAuth(b);
  bindDeepLinks(b);
}

void App::bindInfo(Bridge& b) {
  BindOp(b, "GetAppInfo", [this] { return ToJSON(GetAppInfo()); });
}

void App::bindDeepLinks(Bridge& b) {
  BindOp(b, "ConsumePendingDeepLinks", [this] {
    ordered_json out = ordered_json::array();
    for (const auto& l : ConsumePendingDeepLinks()) out.push_back(deeplink::ToJSON(l));
    return out;
  });
}

}  // namespace orvo::app
