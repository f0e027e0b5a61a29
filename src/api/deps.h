// The bundle the application builds its main backend client from.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/client.h"
#include "contracts/contracts.h"
#include "core/context.h"
#include "core/http_transport.h"

namespace orvo::api {

struct Deps {
  std::shared_ptr<contracts::AuthProvider> Auth;        // device id and token
  TextFunc Locale;                                      // the interface language ("ru", "en")
  std::shared_ptr<contracts::BaseURLResolver> BaseURL;  // may be empty
  std::function<void()> OnUnauthorized;                 // may be empty
  std::optional<Context> Ctx;                           // base context, may be absent
  std::shared_ptr<http::Transport> Transport;           // empty: the shared transport

  // A client with the device id fixed now, the token and language asked on
  // every request.
  Client NewClient() const;
  // The active base URL (waits at most 15 s); empty without a resolver.
  std::string ResolveBaseURL() const;
};

}  // namespace orvo::api
