#include <curl/curl.h>
#include <re2/re2.h>

#include "api/client.h"
#include "core/strings.h"

namespace orvo::api {

namespace {

constexpr std::string_view kNotReady = "api: base url not ready";

std::string quoted(std::string_view s) { return fmt::format("{:?}", s); }

bool hasControlChar(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

Status validateRequestURL(std::string_view url) {
  std::string trimmed = TrimSpace(url);
  auto notReady = [&] { return Fail(fmt::format("{}: {}", kNotReady, quoted(url))); };
  if (hasControlChar(trimmed)) {
    return Fail(Error::Wrap("api: invalid request url", Error("invalid control character in URL")));
  }
  // Without "scheme:" the text is a relative reference: a path alone, as
  // callers build it while no base URL is known.
  static const RE2 kScheme("^[A-Za-z][A-Za-z0-9+.-]*:");
  if (!RE2::PartialMatch(trimmed, kScheme)) return notReady();
  // "scheme:opaque" (no "//") has no host either.
  size_t sep = trimmed.find("://");
  if (sep == std::string::npos) return notReady();
  // An empty authority ("http:///path"): curl would take "path" as the host.
  if (sep + 3 == trimmed.size() || std::string_view("/?#").find(trimmed[sep + 3]) != std::string_view::npos) {
    return notReady();
  }

  CURLU* u = curl_url();
  if (!u) return Fail("api: invalid request url: out of memory");
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, trimmed.c_str(), CURLU_NON_SUPPORT_SCHEME);
  Status st = Ok();
  if (rc == CURLUE_NO_HOST) {
    st = notReady();
  } else if (rc != CURLUE_OK) {
    st = Fail(Error::Wrap("api: invalid request url", Error(curl_url_strerror(rc))));
  } else {
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr || host[0] == '\0') {
      st = notReady();
    }
    curl_free(host);
  }
  curl_url_cleanup(u);
  return st;
}

std::string snippet(std::string_view body) {
  std::string s = TrimSpace(body);
  if (s.size() > 200) {
    s.resize(200);
    s += "\u2026";
  }
  return s;
}

std::string resolveLang(const TextFunc& lang) {
  if (!lang) return "ru";
  std::string v = ToLowerASCII(TrimSpace(lang()));
  if (v == "ru" || v == "en") return v;
  return "ru";
}

}  // namespace orvo::api
