// The backend client: one POST with a JSON body to a full URL under the
// active base URL, the standard headers, a 10-second deadline derived from
// the base context, an 8 MiB answer limit, the 401 callback, and decoding
// of the {"success","msg","data"} envelope. Retries and fallbacks belong to
// the callers; nothing is logged here.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "core/http_transport.h"
#include "core/json.h"

namespace orvo::api {

inline constexpr size_t kMaxResponseBytes = 8u << 20;  // 8 MiB
inline constexpr auto kRequestDeadline = std::chrono::seconds(10);
inline constexpr auto kHTTPTimeout = std::chrono::seconds(15);
inline constexpr auto kResolveLimit = std::chrono::seconds(15);

// The backend envelope. A missing member leaves the field empty; a "data"
// member that is the literal null is present.
struct Response {
  bool Success = false;
  std::string Msg;
  std::optional<json> Data;
};
void to_json(ordered_json& j, const Response& r);
void to_json(json& j, const Response& r);

struct RawResponse {
  std::string body;
  long status = 0;
};

using TextFunc = std::function<std::string()>;

class Client {
 public:
  Client() = default;
  // hwid empty: no device header; token/lang/onUnauthorized may be empty.
  Client(std::shared_ptr<http::Transport> transport, std::string hwid, TextFunc token, TextFunc lang,
         std::function<void()> onUnauthorized, std::optional<Context> baseCtx = std::nullopt);

  // Replaces the context every request's deadline derives from. Wiring
  // only: call it before the client is shared between tasks.
  void SetBaseContext(Context ctx);

  // One call, decoded. A refusal that carries a message (401, 403 ...) is
  // a Response, not an error.
  Result<Response> PostJSON(const std::string& url) const;  // no body at all
  Result<Response> PostJSON(const std::string& url, const json& body) const;
  Result<Response> PostJSON(const std::string& url, const ordered_json& body) const;

  // One call: the bytes read (at most 8 MiB) and the status.
  Result<RawResponse> postRaw(const std::string& url, const std::optional<std::string>& body) const;

  const std::string& hwid() const { return hwid_; }

 private:
  Result<Response> decode(const std::string& url, Result<RawResponse> raw) const;

  std::shared_ptr<http::Transport> http_;
  std::optional<Context> baseCtx_;
  std::string hwid_;
  TextFunc token_;
  TextFunc lang_;
  std::function<void()> onUnauthorized_;
};

// Refuses a URL that does not parse, or has no scheme or host (a path
// alone, as before any base URL is known).
Status validateRequestURL(std::string_view url);

// The trimmed body as text, cut after 200 bytes with "…" appended.
std::string snippet(std::string_view body);

// "ru" or "en" from the language function (trimmed, lower-cased); "ru"
// for anything else and without a function.
std::string resolveLang(const TextFunc& lang);

// The "User-Agent" of every backend request and subscription download.
std::string UserAgent();

}  // namespace orvo::api
