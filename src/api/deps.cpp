/*
 * Builds the backend client and the base URL from the bundle: the device id is read once per
 * NewClient call, while token and language are asked on each request.
 */
#include "api/deps.h"

namespace orvo::api {

Client Deps::NewClient() const {
  std::string hwid = Auth ? Auth->GetHwid() : std::string();
  TextFunc token;
  if (Auth) {
    token = [auth = Auth] { return auth->Token(); };
  }
  return Client(Transport ? Transport : http::SharedTransport(), std::move(hwid), std::move(token), Locale,
                OnUnauthorized, Ctx);
}

std::string Deps::ResolveBaseURL() const {
  if (!BaseURL) return {};
  return BaseURL->ResolveURL(std::chrono::duration_cast<std::chrono::milliseconds>(kResolveLimit));
}

}  // namespace orvo::api
