/*
 * Keeps the session (e-mail, token, guest flag) in memory under a reader-writer lock and mirrors
 * it to a session file. The file is loaded at construction, rewritten on guest login and on a
 * successful code check, and removed on logout. Both login requests go to the resolved backend
 * address through a copy of the client, made under the lock and used outside it.
 */
#include "auth/auth_service.h"

#include <charconv>

#include "core/strings.h"
#include "storage/storage.h"

namespace orvo::auth {

namespace {

constexpr const char* kSource = "auth";

// The code as a JSON number when it reads as a decimal integer ("012345"
// goes out as 12345), otherwise as text.
json codeValue(const std::string& code) {
  // One leading sign is allowed, so "-7" goes out as -7, while "+" alone and "1-2" stay text.
  std::string_view digits = code;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return code;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Values beyond the int64 range, such as twenty nines, fail from_chars and stay text.
  if (ec != std::errc() || end != digits.data() + digits.size()) return code;  // out of range
  return negative ? -n : n;
}

}  // namespace

// Returns "" when data is missing, not an object, or has no text token; otherwise returns the
// trimmed token.
std::string extractToken(const std::optional<json>& data) {
  if (!data || !data->is_object()) return {};
  auto it = data->find("token");
  if (it == data->end() || !it->is_string()) return {};
  return TrimSpace(it->get<std::string>());
}

AuthService::AuthService(api::TextFunc lang, std::shared_ptr<contracts::BaseURLResolver> resolver,
                         applog::AppLogger logger, std::shared_ptr<http::Transport> transport)
    : Hwid_(getHWID()), baseURL_(std::move(resolver)), logger_(std::move(logger)) {
  loadSession();
  // No token and no 401 callback: the login endpoints work without a session.
  client_ = api::Client(transport ? std::move(transport) : http::SharedTransport(), Hwid_, nullptr,
                        std::move(lang), nullptr);
}

void AuthService::loadSession() {
  ordered_json raw;
  if (!storage::ReadJSON(storage::DataPath(kSessionFile), raw)) return;
  auto s = DecodeSession(json(raw));
  if (!s) return;
  std::unique_lock lock(mu_);
  // A stored guest session keeps only the guest flag; any e-mail or token in the file is dropped.
  session_ = s->Guest ? Session{"", "", true} : *s;
}

// Callers hold mu_ exclusively, so the file matches the session set under the same lock. A failed
// write is only logged.
void AuthService::writeSessionFileLocked() {
  if (auto st = storage::WriteJSON(storage::DataPath(kSessionFile), EncodeSession(session_)); !st) {
    logger_.Warn(kSource, "session_persist_failed", st.error().message());
  }
}

void AuthService::SetBaseURLResolver(std::shared_ptr<contracts::BaseURLResolver> resolver) {
  std::unique_lock lock(mu_);
  baseURL_ = std::move(resolver);
}

void AuthService::SetBaseContext(Context ctx) {
  std::unique_lock lock(mu_);
  client_.SetBaseContext(std::move(ctx));
}

std::string AuthService::resolveBaseURL() const {
  std::shared_ptr<contracts::BaseURLResolver> resolver;
  {
    std::shared_lock lock(mu_);
    resolver = baseURL_;
  }
  // With no resolver the base is "", so requests go to bare paths like "/login/send-code".
  if (!resolver) return {};
  // Runs outside mu_ because resolving may wait up to api::kResolveLimit.
  return resolver->ResolveURL(std::chrono::duration_cast<std::chrono::milliseconds>(api::kResolveLimit));
}

bool AuthService::IsAuthenticated() const {
  std::shared_lock lock(mu_);
  return session_.IsAuthenticated();
}

bool AuthService::IsGuest() const {
  std::shared_lock lock(mu_);
  return session_.IsGuest();
}

bool AuthService::HasSession() const {
  std::shared_lock lock(mu_);
  return session_.HasSession();
}

std::string AuthService::Email() const {
  std::shared_lock lock(mu_);
  return session_.Email;
}

std::string AuthService::Token() const {
  std::shared_lock lock(mu_);
  return session_.Token;
}

std::string AuthService::GetHwid() const { return Hwid_; }

void AuthService::LoginAsGuest() {
  logger_.Info(kSource, "login_guest");
  std::unique_lock lock(mu_);
  session_ = Session{"", "", true};
  writeSessionFileLocked();
}

Result<api::Response> AuthService::SendCode(const std::string& email) {
  std::string addr = TrimSpace(email);
  logger_.Info(kSource, "send_code");
  api::Client client;
  {
    std::shared_lock lock(mu_);
    client = client_;
  }
  auto resp = client.PostJSON(resolveBaseURL() + "/login/send-code", json{{"email", addr}});
  if (!resp) {
    logger_.Error(kSource, "send_code_failed", resp.error().message());
    // A transport failure returns as the error. A backend refusal below is a successful Result
    // whose Success is false.
    return resp;
  }
  if (resp->Success) {
    logger_.Info(kSource, "send_code_ok");
  } else {
    logger_.Error(kSource, "send_code_failed", resp->Msg);
  }
  return resp;
}

Result<api::Response> AuthService::CheckCode(const std::string& email, const std::string& code) {
  std::string addr = TrimSpace(email);
  std::string c = TrimSpace(code);
  logger_.Info(kSource, "verify_code");
  api::Client client;
  {
    std::shared_lock lock(mu_);
    client = client_;
  }
  ordered_json body = ordered_json::object();
  body["email"] = addr;
  // For example, the code "012345" is sent as the number 12345.
  body["code"] = codeValue(c);
  auto resp = client.PostJSON(resolveBaseURL() + "/login/check-code", body);
  if (!resp) {
    logger_.Error(kSource, "verify_code_failed", resp.error().message());
    return resp;
  }
  // A refusal leaves the existing session unchanged.
  if (!resp->Success) {
    logger_.Error(kSource, "verify_code_failed", resp->Msg);
    return resp;
  }
  // The token is "" when the response carries none, and the session is still replaced and saved.
  std::string token = extractToken(resp->Data);
  {
    std::unique_lock lock(mu_);
    session_ = Session{addr, token, false};
    writeSessionFileLocked();
  }
  logger_.Info(kSource, "verify_code_ok");
  return resp;
}

void AuthService::Logout() {
  logger_.Info(kSource, "logout");
  Status removed = Ok();
  {
    std::unique_lock lock(mu_);
    session_ = Session{};
    // Removing the file under the same lock means no save can come between clearing the session
    // and removing it.
    removed = storage::Remove(storage::DataPath(kSessionFile));
  }
  if (!removed) logger_.Warn(kSource, "session_remove_failed", removed.error().message());
}

// Only logs; it does not clear the session.
void AuthService::SessionExpired() { logger_.Warn(kSource, "session_expired"); }

}  // namespace orvo::auth
