/*
 * Answers each guard check from the shared AuthService; a null service counts as signed out, so
 * every check refuses.
 */
#include "auth/guard.h"

namespace orvo::auth {

Guard::Guard(std::shared_ptr<AuthService> session, TranslateFunc t)
    : session_(std::move(session)), t_(std::move(t)) {}

std::string Guard::authRequired() const {
  // Without a translator the refusal text is the key itself.
  return t_ ? t_("common.auth_required") : std::string("common.auth_required");
}

Status Guard::RequireAuth() const {
  if (session_ && session_->IsAuthenticated()) return Ok();
  return Fail(authRequired());
}

Status Guard::RequireSession() const {
  if (session_ && session_->HasSession()) return Ok();
  return Fail(authRequired());
}

contracts::APIResult Guard::DeniedAPIResult() const { return {false, authRequired(), std::nullopt}; }

}  // namespace orvo::auth
