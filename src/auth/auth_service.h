// The session owner: guest mode, the two-step e-mail sign-in, logout, the
// device identifier, and the token every backend request carries. The
// session lives in memory and in the encrypted "session.enc".
//
// The e-mail address, the code and the token are never logged here.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>

#include "api/client.h"
#include "applog/app_logger.h"
#include "auth/session.h"
#include "contracts/contracts.h"
#include "core/context.h"

namespace orvo::auth {

class AuthService : public contracts::AuthProvider {
 public:
  // lang: the interface language ("ru"/"en"); resolver may be null (set it
  // later with SetBaseURLResolver). Loads "session.enc" now.
  AuthService(api::TextFunc lang, std::shared_ptr<contracts::BaseURLResolver> resolver,
              applog::AppLogger logger, std::shared_ptr<http::Transport> transport = nullptr);

  void SetBaseURLResolver(std::shared_ptr<contracts::BaseURLResolver> resolver);
  // The authentication client's base context. Wiring only.
  void SetBaseContext(Context ctx);

  bool IsAuthenticated() const;
  bool IsGuest() const;
  bool HasSession() const;
  std::string Email() const;
  std::string Token() const override;
  std::string GetHwid() const override;

  void LoginAsGuest();
  // Asks the backend to mail a code. The session is not touched.
  Result<api::Response> SendCode(const std::string& email);
  // Exchanges the code for a token; on success the session becomes
  // {e-mail, token} (even with an empty token, which is not signed in).
  Result<api::Response> CheckCode(const std::string& email, const std::string& code);
  void Logout();
  void SessionExpired();

 private:
  void loadSession();
  void writeSessionFileLocked();
  std::string resolveBaseURL() const;

  mutable std::shared_mutex mu_;  // guards session_ and baseURL_
  api::Client client_;
  Session session_;
  const std::string Hwid_;
  std::shared_ptr<contracts::BaseURLResolver> baseURL_;
  applog::AppLogger logger_;
};

// The token from a successful check's "data": its "token" text, trimmed;
// empty when data is absent, not an object, or has no text "token".
std::string extractToken(const std::optional<json>& data);

}  // namespace orvo::auth
