/*
 * Performs one HTTP request with libcurl, driving an easy handle through a multi handle so that
 * cancelling the caller's context can interrupt the wait. The transfer struct is shared with three
 * callbacks: onBody collects the body up to maxBodyBytes, while onSocket and onConnected run the
 * caller's hooks and keep the first error they return. A wakeable object held by shared pointer
 * lets the cancel callback run late without touching a freed multi handle. The result is status
 * and body, or else the context's, a hook's or curl's error, checked in that order.
 */
#include "vpn/probe_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/build_settings.h"

namespace orvo::vpn {

namespace {

// curl_global_init is not thread-safe, so it runs exactly once however many probes start
// concurrently.
void ensureCurlGlobal() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct transfer {
  const probeRequest* req = nullptr;
  std::string body;
  bool capped = false;
  Error hookError;  // first refusal from a socket hook
};

// Returning fewer bytes than offered makes curl stop with CURLE_WRITE_ERROR; with a 4096-byte
// limit and 4000 held, a 200-byte chunk keeps 96 bytes and sets capped, which doProbeRequest then
// treats as success.
size_t onBody(char* data, size_t size, size_t count, void* userp) {
  auto* t = static_cast<transfer*>(userp);
  size_t n = size * count;
  size_t room = t->req->maxBodyBytes - std::min(t->req->maxBodyBytes, t->body.size());
  if (n > room) {
    t->body.append(data, room);
    t->capped = true;
    return 0;  // stops reading; not an error for the caller
  }
  t->body.append(data, n);
  return n;
}

int onSocket(void* userp, curl_socket_t fd, curlsocktype purpose) {
  auto* t = static_cast<transfer*>(userp);
  // Only the main connection socket goes through the hook; sockets for other purposes pass
  // untouched.
  if (purpose != CURLSOCKTYPE_IPCXN || !t->req->prepareSocket) return CURL_SOCKOPT_OK;
  auto st = t->req->prepareSocket(fd);
  if (st) return CURL_SOCKOPT_OK;
  if (t->hookError.empty()) t->hookError = st.error();
  return CURL_SOCKOPT_ERROR;
}

int onConnected(void* userp, char* /*remoteIP*/, char* localIP, int /*remotePort*/, int /*localPort*/) {
  auto* t = static_cast<transfer*>(userp);
  // A refusal aborts the request before it is sent; only the first hook error is kept so a later
  // one does not overwrite the cause.
  if (!t->req->checkConnected) return CURL_PREREQFUNC_OK;
  auto st = t->req->checkConnected(localIP ? localIP : "");
  if (st) return CURL_PREREQFUNC_OK;
  if (t->hookError.empty()) t->hookError = st.error();
  return CURL_PREREQFUNC_ABORT;
}

// A multi handle that a cancel callback may wake while the transfer waits;
// the callback and the clean-up agree through the mutex.
struct wakeable {
  std::mutex mu;
  CURLM* multi = nullptr;
};

}  // namespace

Result<probeResponse> doProbeRequest(const Context& ctx, const probeRequest& req) {
  ensureCurlGlobal();
  if (ctx.Done()) return Fail(ctx.Err());

  auto timeout = req.timeout;
  // The context's remaining time narrows the timeout, e.g. 5000 ms requested with 1200 ms left
  // gives 1200 ms; nothing left fails before any handle is made.
  if (auto left = ctx.Remaining()) {
    timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(*left));
  }
  if (timeout <= std::chrono::milliseconds::zero()) return Fail(ErrDeadlineExceeded());

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return Fail("http probe: cannot create a curl handle");
  CURL* h = easy.get();
  transfer t;
  t.req = &req;

  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // No signals, since the request may run on any thread; each request opens a fresh connection, so
  // the measured time includes connecting.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  if (req.socksPort > 0) {
    // socks5h lets the proxy resolve the host name and an empty NOPROXY exempts no host; with no
    // port, the empty proxy string disables any proxy from the environment.
    std::string proxy = fmt::format("socks5h://127.0.0.1:{}", req.socksPort);
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());  // copied by curl
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  } else {
    curl_easy_setopt(h, CURLOPT_PROXY, "");
  }
  if (req.ipv4Only) curl_easy_setopt(h, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
  std::string caBundle = GetBuildSettings().caBundle;
  if (!caBundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caBundle.c_str());
  // connectOnly stops once connected; HEAD asks for headers only, and any other method stays a
  // plain GET.
  if (req.connectOnly) {
    curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, onSocket);
  curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, &t);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onConnected);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);

  // The cancel callback holds its own reference to w, so it stays valid after this function
  // returns; it wakes the poll only while multi is still set.
  auto w = std::make_shared<wakeable>();
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
  if (!multi) return Fail("http probe: cannot create a curl multi handle");
  w->multi = multi.get();
  curl_multi_add_handle(multi.get(), h);
  uint64_t cancelID = ctx.OnCancel([w] {
    std::lock_guard lock(w->mu);
    if (w->multi) curl_multi_wakeup(w->multi);
  });

  CURLcode rc = CURLE_OK;
  bool finished = false;
  // Each round advances the transfer and collects a finished message, otherwise waits up to 200 ms
  // or until woken; a cancelled context ends the loop at the next round.
  while (!finished) {
    if (ctx.Done()) break;
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        rc = msg->data.result;
        finished = true;
      }
    }
    if (finished) break;
    curl_multi_poll(multi.get(), nullptr, 0, 200, nullptr);
  }

  // The callback is removed and multi cleared under the lock before the handles are freed, so a
  // late cancel cannot wake a destroyed handle.
  ctx.RemoveOnCancel(cancelID);
  {
    std::lock_guard lock(w->mu);
    w->multi = nullptr;
  }
  curl_multi_remove_handle(multi.get(), h);

  // A transfer that never finished reports the context's error.
  if (!finished) return Fail(ctx.Err());
  if (!t.hookError.empty()) return Fail(t.hookError);
  // A write error caused by the body cap is a complete response, not a failure.
  if (rc == CURLE_WRITE_ERROR && t.capped) rc = CURLE_OK;
  if (rc != CURLE_OK) return Failf("http probe: {}", curl_easy_strerror(rc));

  probeResponse out;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  out.body = std::move(t.body);
  return out;
}

}  // namespace orvo::vpn
