/*
 * Sends JSON POST requests to the backend and turns each reply into a Response envelope. postRaw
 * checks the URL, puts a deadline on the base context, adds the content, agent, language, hwid and
 * bearer headers, and calls the transport. decode then reads the envelope and decides whether the
 * HTTP status counts as success. The PostJSON overloads differ only in how the body is serialized.
 * A 401 reply triggers the onUnauthorized callback before the body is decoded.
 */
#include "api/client.h"

#include "core/app_version.h"
#include "core/strings.h"

namespace orvo::api {

namespace {

template <typename J>
void responseTo(J& j, const Response& r) {
  // Starts from an empty object, so earlier contents of j are replaced; data is written only when
  // present.
  j = J::object();
  j["success"] = r.Success;
  j["msg"] = r.Msg;
  if (r.Data) j["data"] = J(*r.Data);
}

// The envelope with the backend's loose typing: missing or null members
// stay empty, members of another type are decode errors.
Result<Response> decodeEnvelope(std::string_view body) {
  auto parsed = DecodeJSON(body);
  if (!parsed) {
    // The parser echoes the whole token it was reading ("; last read: ..."),
    // up to the full 8 MiB body: keep only its explanation.
    std::string why = parsed.error().message();
    // For example, "syntax error ...; last read: '<token>'" keeps only the text before "; last
    // read: ".
    if (auto cut = why.find("; last read: "); cut != std::string::npos) why.resize(cut);
    // Long explanations are cut to their first 300 bytes, and an ellipsis is appended.
    if (why.size() > 300) why = why.substr(0, 300) + "\u2026";
    return Fail(why);
  }
  const json& j = *parsed;
  Response r;
  // A JSON null body yields an empty Response rather than an error.
  if (j.is_null()) return r;
  if (!j.is_object()) return Failf("cannot decode {} into the response envelope", j.type_name());
  if (auto it = j.find("success"); it != j.end() && !it->is_null()) {
    if (!it->is_boolean()) return Failf("member \"success\" is {}, not a boolean", it->type_name());
    r.Success = it->get<bool>();
  }
  if (auto it = j.find("msg"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return Failf("member \"msg\" is {}, not a string", it->type_name());
    r.Msg = it->get<std::string>();
  }
  // data is stored as it is, of any type, including null.
  if (auto it = j.find("data"); it != j.end()) r.Data = *it;
  return r;
}

}  // namespace

void to_json(ordered_json& j, const Response& r) { responseTo(j, r); }
void to_json(json& j, const Response& r) { responseTo(j, r); }

std::string UserAgent() { return "Zudu/4.9.0 orvo/" + AppVersion(); }

Client::Client(std::shared_ptr<http::Transport> transport, std::string hwid, TextFunc token, TextFunc lang,
               std::function<void()> onUnauthorized, std::optional<Context> baseCtx)
    : http_(std::move(transport)),
      baseCtx_(std::move(baseCtx)),
      hwid_(std::move(hwid)),
      token_(std::move(token)),
      lang_(std::move(lang)),
      onUnauthorized_(std::move(onUnauthorized)) {}

void Client::SetBaseContext(Context ctx) { baseCtx_ = std::move(ctx); }

Result<RawResponse> Client::postRaw(const std::string& url, const std::optional<std::string>& body) const {
  if (auto st = validateRequestURL(url); !st) return std::unexpected(st.error());
  if (!http_) return Fail("api: no http transport");

  // Without a base context the request starts from Background, so only the request deadline limits
  // it.
  Context base = baseCtx_ ? *baseCtx_ : Context::Background();
  Context ctx = base.WithTimeout(kRequestDeadline);

  http::Request req;
  req.method = "POST";
  req.url = url;
  if (body) req.body = *body;
  req.maxBodyBytes = kMaxResponseBytes;
  req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kHTTPTimeout);
  req.headers = {
      {"Content-Type", "application/json"},
      {"Accept", "application/json"},
      {"User-Agent", UserAgent()},
      {"Lang", resolveLang(lang_)},
  };
  // The hwid and token headers are added only when non-empty, so a token made only of spaces sends
  // no Authorization header.
  if (!hwid_.empty()) req.headers.emplace_back("x-hwid", hwid_);
  if (token_) {
    std::string token = TrimSpace(token_());
    if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
  }

  auto resp = http_->Do(ctx, req);
  // The deadline's bookkeeping goes with the request.
  ctx.Cancel();
  if (!resp) return std::unexpected(resp.error());
  // The callback runs on every 401, and the raw response is still returned for decoding.
  if (resp->status == 401 && onUnauthorized_) onUnauthorized_();
  return RawResponse{std::move(resp->body), resp->status};
}

Result<Response> Client::decode(const std::string& url, Result<RawResponse> raw) const {
  if (!raw) return std::unexpected(raw.error());
  auto env = decodeEnvelope(raw->body);
  if (!env) {
    return Fail(Error::Wrap(fmt::format("api: decode {} response", url), env.error()).message() +
                fmt::format(" (body={})", snippet(raw->body)));
  }
  // A non-2xx status still succeeds when the envelope carries a message; for example, a 400 reply
  // with msg set returns that envelope. Otherwise the status and the trimmed body become the
  // error.
  if ((raw->status >= 200 && raw->status <= 299) || !env->Msg.empty()) return std::move(*env);
  return Failf("api: {} -> HTTP {}: {}", url, raw->status, TrimSpace(raw->body));
}

Result<Response> Client::PostJSON(const std::string& url) const {
  return decode(url, postRaw(url, std::nullopt));
}

Result<Response> Client::PostJSON(const std::string& url, const json& body) const {
  std::string encoded;
  try {
    encoded = body.dump();
  } catch (const json::exception& e) {
    // A serialization exception becomes a wrapped failure instead of escaping the caller.
    return Fail(Error::Wrap("api: marshal body", Error(e.what())));
  }
  return decode(url, postRaw(url, encoded));
}

Result<Response> Client::PostJSON(const std::string& url, const ordered_json& body) const {
  std::string encoded;
  try {
    encoded = body.dump();
  } catch (const ordered_json::exception& e) {
    return Fail(Error::Wrap("api: marshal body", Error(e.what())));
  }
  return decode(url, postRaw(url, encoded));
}

}  // namespace orvo::api
