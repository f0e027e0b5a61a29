// Account operations bound to the page: the session state, guest mode, the
// two-step e-mail sign-in, logout, and the update check with the active
// backend address.
#include "app/app.h"
#include "app/bind.h"
#include "core/strings.h"

namespace orvo::app {

namespace {

// Packs an outcome for the page; data stays empty unless the backend's payload is passed in.
contracts::APIResult localised(bool success, std::string msg, std::optional<json> data = std::nullopt) {
  return contracts::APIResult{success, std::move(msg), std::move(data)};
}

}  // namespace

// There are three outcomes. No response gives the unreachable text, and a refusal gives the
// generic failure text. Success gives the backend's trimmed message, or the "done" text when that
// is blank, together with its data.
contracts::APIResult App::RequestEmailCode(const std::string& email) {
  auto r = auth_->SendCode(TrimSpace(email));
  if (!r) return localised(false, locale_->T("common.server_unreachable"));
  // The backend's own refusal text is not shown.
  if (!r->Success) return localised(false, locale_->T("common.something_wrong"));
  std::string msg = TrimSpace(r->Msg);
  return localised(true, msg.empty() ? locale_->T("common.done") : msg, r->Data);
}

// Has the same outcomes as RequestEmailCode, but success carries no data, and the cache is loaded
// first for the address the auth service now holds.
contracts::APIResult App::VerifyEmailCode(const std::string& email, const std::string& code) {
  auto r = auth_->CheckCode(TrimSpace(email), TrimSpace(code));
  if (!r) return localised(false, locale_->T("common.server_unreachable"));
  if (!r->Success) return localised(false, locale_->T("common.something_wrong"));
  // Runs only after CheckCode has stored the new session, so Email() returns the address just
  // verified.
  cache_->LoadFor(auth_->Email());
  std::string msg = TrimSpace(r->Msg);
  return localised(true, msg.empty() ? locale_->T("common.done") : msg);
}

void App::Logout() { clearSession(false); }

void App::bindAuth(Bridge& b) {
  BindOp(b, "IsAuthenticated", [this] { return auth_->IsAuthenticated(); });
  BindOp(b, "IsGuest", [this] { return auth_->IsGuest(); });
  BindOp(b, "LoginAsGuest", [this] { auth_->LoginAsGuest(); });
  BindOp(b, "GetCurrentEmail", [this] { return auth_->Email(); });
  BindOp(b, "RequestEmailCode", [this](std::string email) {
    // The APIResult goes through its JSON conversion so the page receives an object.
    ordered_json j = RequestEmailCode(email);
    return j;
  });
  BindOp(b, "VerifyEmailCode", [this](std::string email, std::string code) {
    ordered_json j = VerifyEmailCode(email, code);
    return j;
  });
  BindOp(b, "Logout", [this] { Logout(); });
  BindOp(b, "CheckUpdate", [this]() -> Result<ordered_json> {
    auto [info, err] = probe_->CheckUpdate(logger_);
    // A failed check reaches the page as an operation error instead of update info.
    if (!err) return std::unexpected(err.error());
    return ordered_json(info);
  });
  BindOp(b, "GetActiveBaseURL", [this] { return probe_->URL(); });
}

}  // namespace orvo::app
