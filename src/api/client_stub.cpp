// LOCAL STUB (not committed)
#include "api/client.h"
#include "core/app_version.h"
namespace orvo::api {
// Built afresh on each call; postRaw calls it once per request to fill the User-Agent header.
std::string UserAgent() { return "Zudu/4.9.0 orvo/" + AppVersion(); }
}  // namespace orvo::api
// LOCAL STUB (not committed): a minimal client until the backend client lands.
#include "core/strings.h"
namespace orvo::api {
Client::Client(std::shared_ptr<http::Transport> transport, std::string hwid, TextFunc token, TextFunc lang,
               std::function<void()> onUnauthorized, std::optional<Context> baseCtx)
    : http_(std::move(transport)),
      baseCtx_(std::move(baseCtx)),
      hwid_(std::move(hwid)),
      token_(std::move(token)),
      lang_(std::move(lang)),
      onUnauthorized_(std::move(onUnauthorized)) {}
void Client::SetBaseContext(Context ctx) { baseCtx_ = std::move(ctx); }
// Validation comes first, so a path alone (no base URL yet) fails with the "base url not ready"
// error without touching the network; the URL sent is the trimmed text.
Result<RawResponse> Client::postRaw(const std::string& url, const std::optional<std::string>& body) const {
  if (auto s = validateRequestURL(url); !s) return std::unexpected(s.error());
  http::Request req;
  req.method = "POST";
  req.url = TrimSpace(url);
  if (body) req.body = *body;
  req.headers = {{"Content-Type", "application/json"},
                 {"Accept", "application/json"},
                 {"User-Agent", UserAgent()},
                 {"Lang", resolveLang(lang_)}};
  // The device id header is added only when set, and Authorization only when the token function
  // exists and returns non-blank text; the token is asked anew on every request, so a refreshed
  // token is picked up.
  if (!hwid_.empty()) req.headers.push_back({"x-hwid", hwid_});
  if (token_) {
    auto t = TrimSpace(token_());
    if (!t.empty()) req.headers.push_back({"Authorization", "Bearer " + t});
  }
  // Each request gets its own 10 s deadline; a cancelled base context ends the request early, and
  // without a base context the deadline is the only limit.
  Context ctx = (baseCtx_ ? *baseCtx_ : Context::Background()).WithTimeout(kRequestDeadline);
  auto resp = (http_ ? http_ : http::SharedTransport())->Do(ctx, req);
  if (!resp) return std::unexpected(resp.error());
  // The callback fires on 401 but the answer is still returned, so decode can still turn a 401
  // with a message into a Response.
  if (resp->status == 401 && onUnauthorized_) onUnauthorized_();
  return RawResponse{resp->body, resp->status};
}
Result<Response> Client::decode(const std::string& url, Result<RawResponse> raw) const {
  if (!raw) return std::unexpected(raw.error());
  auto j = DecodeJSON(raw->body);
  if (!j || !j->is_object()) return Failf("api: decode {} response: bad (body={})", url, snippet(raw->body));
  Response r;
  r.Success = BoolOr(*j, "success");
  r.Msg = StringOr(*j, "msg");
  if (auto it = j->find("data"); it != j->end()) r.Data = *it;
  // A 2xx status, or any status whose envelope carries a message, is a Response: a 403 with a msg
  // returns Success false, not an error, while a 500 without msg becomes an error quoting the
  // body. A body that is not a JSON object fails earlier, even on 200.
  if ((raw->status >= 200 && raw->status < 300) || !r.Msg.empty()) return r;
  return Failf("api: {} -> HTTP {}: {}", url, raw->status, TrimSpace(raw->body));
}
Result<Response> Client::PostJSON(const std::string& url, const std::optional<json>& body) const {
  // An absent body sends no payload at all rather than an empty object.
  return decode(url, postRaw(url, body ? std::optional<std::string>(EncodeJSON(*body)) : std::nullopt));
}
Result<Response> Client::PostJSON(const std::string& url, const ordered_json& body) const {
  return decode(url, postRaw(url, EncodeJSON(body)));
}
}  // namespace orvo::api
