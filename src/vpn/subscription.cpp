/*
 * Downloads a subscription body over HTTP and reads its metadata headers into a SubscriptionMeta.
 * FetchSubscriptionRaw checks the URL, sends the request with the identifying headers under a
 * deadline and, on a 2xx answer, hands the response to parseSubscriptionMeta. Title and
 * announcement headers go through DecodeProfileTitle, which accepts plain text or a value with a
 * "base64:" prefix. The UTF-8 helpers above it strip spaces and reject text with control
 * characters.
 */
#include "vpn/subscription.h"

#include <charconv>

#include "core/base64.h"
#include "core/clock.h"
#include "core/strings.h"

namespace orvo::vpn {

namespace {

// This deadline on the whole call is shorter than the client timeout set on the request.
constexpr auto kFetchDeadline = std::chrono::seconds(10);
constexpr auto kClientTimeout = std::chrono::seconds(15);
// 50 × 365 × 86 400 seconds = 1 576 800 000.
constexpr int64_t kFarFutureSeconds = 1'576'800'000;  // 50 years of 365 days

// Decodes one UTF-8 sequence at s[i]; returns its code point and advances i,
// or returns -1 (and leaves i alone) on an invalid sequence.
int32_t decodeRune(std::string_view s, size_t& i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  // An ASCII byte is its own code point and consumes one byte.
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len;
  int32_t cp;
  int32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  // A sequence cut off by the end of the text is invalid.
  if (i + len > s.size()) return -1;
  for (int k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, values past U+10FFFF and surrogates are rejected: C0 80 builds 0, below the
  // two-byte minimum 0x80, so it gives -1.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += len;
  return cp;
}

bool isUnicodeSpace(int32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+2000 to U+200A, the remaining spaces of this set.
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string removeSpaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t start = i;
    int32_t r = decodeRune(s, i);
    if (r < 0) {
      // A byte that starts no valid sequence is copied as is and the scan moves one byte on, so no
      // input is lost and the loop always advances.
      out.push_back(s[i++]);
      continue;
    }
    // Every space, line breaks included, is dropped, so a wrapped base64 value decodes as one run.
    if (!isUnicodeSpace(r)) out.append(s.substr(start, i - start));
  }
  return out;
}

// Valid UTF-8 without control characters other than tab, LF and CR.
bool isCleanText(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    int32_t r = decodeRune(s, i);
    if (r < 0) return false;
    // C0 controls and DEL through the C1 range (127 to 159) are rejected, except tab, LF and CR.
    bool control = r < 32 || (r >= 127 && r <= 159);
    if (control && r != '\t' && r != '\n' && r != '\r') return false;
  }
  return true;
}

bool parseInt64(std::string_view s, int64_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // Exactly one leading plus is allowed: "+12" reads 12 and "++12" fails; a minus reaches
  // from_chars and gives a negative value.
  if (s.empty() || s.front() == '+') return false;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 10);
  // The whole text must be consumed and fit in 64 bits, so "12abc" and an overflowing number both
  // fail.
  return ec == std::errc() && ptr == s.data() + s.size();
}

}  // namespace

std::string DecodeProfileTitle(std::string_view in) {
  std::string_view text = TrimSpaceView(in);
  constexpr std::string_view kPrefix = "base64:";
  // The prefix is compared without regard to case; text without it is returned trimmed and
  // otherwise as is.
  if (text.size() < kPrefix.size() || !EqualFoldASCII(text.substr(0, kPrefix.size()), kPrefix)) {
    return std::string(text);
  }
  std::string rest = removeSpaces(text.substr(kPrefix.size()));
  // A prefix followed only by spaces gives the empty title.
  if (rest.empty()) return "";
  // Padded and unpadded forms of both alphabets are tried in this order, and the first that
  // decodes to non-empty clean text wins.
  for (auto enc :
       {Base64Encoding::Std, Base64Encoding::RawStd, Base64Encoding::URL, Base64Encoding::RawURL}) {
    auto decoded = DecodeBase64(rest, enc);
    if (!decoded) continue;
    std::string_view trimmed = TrimSpaceView(*decoded);
    if (!trimmed.empty() && isCleanText(trimmed)) return std::string(trimmed);
  }
  // When no encoding fits, the trimmed input, prefix included, is returned.
  return std::string(text);
}

contracts::SubscriptionMeta parseSubscriptionMeta(const http::Response& resp, int64_t nowUnix) {
  contracts::SubscriptionMeta meta;
  meta.Title = DecodeProfileTitle(resp.header("profile-title"));
  meta.Announce = DecodeProfileTitle(resp.header("announce"));

  std::string info = TrimSpace(resp.header("subscription-userinfo"));
  size_t start = 0;
  // The <= lets the last item, which has no separator after it, be read; an empty header runs once
  // with an empty item.
  while (start <= info.size()) {
    size_t end = info.find_first_of(";,", start);
    if (end == std::string::npos) end = info.size();
    std::string_view item = TrimSpaceView(std::string_view(info).substr(start, end - start));
    start = end + 1;
    auto eq = item.find('=');
    // Items without "=" or with a value that is not a whole integer are skipped; keys ignore case,
    // and a repeated key keeps its last value.
    if (item.empty() || eq == std::string_view::npos) continue;
    int64_t value = 0;
    if (!parseInt64(TrimSpaceView(item.substr(eq + 1)), value)) continue;
    std::string key = ToLowerASCII(TrimSpaceView(item.substr(0, eq)));
    if (key == "upload") {
      meta.UploadBytes = value;
    } else if (key == "download") {
      meta.DownloadBytes = value;
    } else if (key == "total") {
      meta.TotalBytes = value;
    } else if (key == "expire") {
      meta.ExpireAt = value;
    }
  }
  // An expiry more than kFarFutureSeconds past nowUnix means none: with nowUnix N, expire N + 1
  // 576 800 001 becomes 0 while N + 1 576 800 000 is kept.
  if (meta.ExpireAt > 0 && meta.ExpireAt - nowUnix > kFarFutureSeconds) meta.ExpireAt = 0;
  return meta;
}

contracts::SubscriptionMeta parseSubscriptionMeta(const http::Response& resp) {
  return parseSubscriptionMeta(resp, UnixNow());
}

Result<FetchedSubscription> FetchSubscriptionRaw(const Context& ctx, std::string_view url,
                                                 std::string_view hwid, std::string_view lang,
                                                 std::string_view userAgent) {
  std::string target = TrimSpace(url);
  if (target.empty()) return Fail("subscription URL is empty");
  if (!StartsWith(target, "http://") && !StartsWith(target, "https://")) {
    return Fail("subscription URL must be http or https");
  }
  http::Request req;
  req.method = "GET";
  req.url = target;
  req.headers = {
      {"User-Agent", std::string(userAgent)},
      {"x-hwid", std::string(hwid)},
      {"Lang", std::string(lang)},
      {"Accept", "application/json, text/plain, */*"},
  };
  req.maxBodyBytes = kSubscriptionBodyLimit;
  req.timeout = kClientTimeout;

  // The deadline is derived from the caller's context and is cancelled as soon as Do returns.
  Context deadline = ctx.WithTimeout(kFetchDeadline);
  auto resp = http::SharedTransport()->Do(deadline, req);
  deadline.Cancel();
  // Transport errors pass through unchanged, and statuses outside 200 to 299 become an error
  // naming the status.
  if (!resp) return std::unexpected(resp.error());
  if (resp->status < 200 || resp->status > 299) {
    return Failf("subscription endpoint returned HTTP {}", resp->status);
  }
  FetchedSubscription out;
  out.meta = parseSubscriptionMeta(*resp);
  out.body = std::move(resp->body);
  return out;
}

Result<FetchedSubscription> FetchSubscriptionRaw(std::string_view url, std::string_view hwid,
                                                 std::string_view lang, std::string_view userAgent) {
  // The same fetch under a background context, so it is bounded only by its own deadline and
  // client timeout.
  return FetchSubscriptionRaw(Context::Background(), url, hwid, lang, userAgent);
}

}  // namespace orvo::vpn
