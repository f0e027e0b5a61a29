// Turns the session state into the sign-in-required refusals of the bound
// operations: the account guard (signed in, not guest) and the session
// guard (signed in or guest).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "auth/auth_service.h"
#include "contracts/contracts.h"
#include "core/error.h"

namespace orvo::auth {

using TranslateFunc = std::function<std::string(std::string_view key)>;

class Guard {
 public:
  Guard(std::shared_ptr<AuthService> session, TranslateFunc t);

  // Errors whose text is t("common.auth_required").
  Status RequireAuth() const;
  Status RequireSession() const;
  // {false, t("common.auth_required")}.
  contracts::APIResult DeniedAPIResult() const;

  // Runs `op` only for a signed-in user; otherwise a result with Success
  // false, the refusal message and no subscriptions, and no error. R is
  // the subscriptions result (fields Success and Msg).
  template <typename R>
  std::pair<R, Status> SubscriptionsRequest(const std::function<std::pair<R, Status>()>& op) const {
    if (!RequireAuth()) {
      R refused{};
      refused.Success = false;
      refused.Msg = authRequired();
      return {std::move(refused), Ok()};
    }
    return op();
  }

 private:
  std::string authRequired() const;

  std::shared_ptr<AuthService> session_;
  TranslateFunc t_;
};

}  // namespace orvo::auth
