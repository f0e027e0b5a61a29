// The one process-wide HTTP transport: every backend request, subscription
// fetch and geo download goes through it. Always direct (no proxy from the
// environment or the system), certificates verified (CA bundle overridable
// by ORVO_CA_BUNDLE), connection reuse with a bounded idle pool.
//
// Probes that must pass through the tunnel build short-lived clients of
// their own and do not use this.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/error.h"

namespace orvo::http {

struct Request {
  std::string method = "GET";  // "GET", "POST", "HEAD"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Reading stops silently once this many body bytes arrived: the response
  // then holds exactly the first maxBodyBytes bytes and truncated is set.
  size_t maxBodyBytes = 8u << 20;
  // Overall time limit in addition to the context's deadline (the earlier
  // one wins).
  std::optional<std::chrono::milliseconds> timeout;
};

struct Response {
  long status = 0;
  // Header names as received; look them up with header().
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool truncated = false;
  std::string effectiveURL;  // after redirects

  // The first header of that name (case-insensitive), or empty.
  std::string header(std::string_view name) const;
};

// Sentinel in the chain of a request error caused by the context being
// cancelled or its deadline passing.
const Error& ErrRequestCanceled();

class Transport {
 public:
  virtual ~Transport() = default;
  // Performs the request. Transport failures (DNS, connect, TLS, timeout,
  // cancellation) are errors; any HTTP status is a response.
  virtual Result<Response> Do(const Context& ctx, const Request& req) = 0;
};

// The process-wide transport (created on first use with GetBuildSettings()).
std::shared_ptr<Transport> SharedTransport();

}  // namespace orvo::http
