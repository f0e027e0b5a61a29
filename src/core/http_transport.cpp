// The shared transport on libcurl: one multi handle driven by one worker
// thread. Callers prepare an easy handle on their own thread, hand it to the
// worker and wait for it (or for their context); the multi handle runs every
// transfer side by side and keeps the connection cache, so requests never
// wait for each other and idle connections are shared by all callers.
#include "core/http_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/app_version.h"
#include "core/build_settings.h"
#include "core/strings.h"

namespace orvo::http {

namespace {

constexpr long kMaxIdleConnections = 32;
constexpr long kIdleSeconds = 90;
constexpr long kConnectTimeoutMs = 10'000;  // includes the TLS handshake
constexpr long kExpectContinueMs = 1'000;
constexpr long kMaxRedirects = 10;
constexpr int kPollMs = 1'000;  // the worker is woken explicitly; this is a backstop

std::string userAgent() { return "Zudu/4.9.0 orvo/" + AppVersion(); }

// One request in flight. The caller fills it and waits on cv; the worker
// owns the easy handle once submitted and reports through done/code.
struct Job {
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  std::string method;
  std::string url;
  std::string body;  // kept alive for the whole transfer
  size_t maxBody = 0;
  char errbuf[CURL_ERROR_SIZE] = {};

  // Written by the worker's callbacks; read by the caller after `done`.
  Response resp;
  bool capHit = false;

  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool ctxCanceled = false;
  CURLcode code = CURLE_OK;

  ~Job() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (headerList != nullptr) curl_slist_free_all(headerList);
  }
};

size_t onBody(char* data, size_t size, size_t n, void* userdata) {
  auto* job = static_cast<Job*>(userdata);
  size_t len = size * n;
  size_t room = job->maxBody - std::min(job->maxBody, job->resp.body.size());
  if (len <= room) {
    job->resp.body.append(data, len);
    return len;
  }
  // Past the cap: keep exactly the first maxBody bytes and stop reading.
  job->resp.body.append(data, room);
  job->capHit = true;
  return 0;
}

size_t onHeader(char* data, size_t size, size_t n, void* userdata) {
  auto* job = static_cast<Job*>(userdata);
  std::string_view line(data, size * n);
  if (StartsWith(line, "HTTP/")) {
    // A new response (after a redirect or a 100-continue): start over.
    job->resp.headers.clear();
    return line.size();
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return line.size();
  job->resp.headers.emplace_back(std::string(TrimSpaceView(line.substr(0, colon))),
                                 std::string(TrimSpaceView(line.substr(colon + 1))));
  return line.size();
}

Error requestError(const Job& job, std::string_view detail) {
  return Error::Format("{} \"{}\": {}", job.method, job.url, detail);
}

// "GET "url": context canceled: request canceled", with ErrRequestCanceled()
// in the chain.
Error canceledError(std::string_view method, std::string_view url, const Error& ctxErr) {
  return Error::Wrap(fmt::format("{} \"{}\"", method, url),
                     Error::Wrap(ctxErr.message(), ErrRequestCanceled()));
}

class CurlTransport final : public Transport {
 public:
  CurlTransport() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    worker_ = std::thread([this] { run(); });
  }

  ~CurlTransport() override {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    curl_multi_wakeup(multi_);
    worker_.join();
    curl_multi_cleanup(multi_);
  }

  Result<Response> Do(const Context& ctx, const Request& req) override;

 private:
  Status prepare(Job& job, const Request& req) const;
  void run();
  void finish(const std::shared_ptr<Job>& job, CURLcode code);

  CURLM* multi_ = nullptr;
  std::thread worker_;

  std::mutex mu_;
  bool stop_ = false;
  std::vector<std::shared_ptr<Job>> toAdd_;
  std::vector<std::shared_ptr<Job>> toCancel_;

  // Worker thread only.
  std::unordered_map<CURL*, std::shared_ptr<Job>> active_;
};

Status CurlTransport::prepare(Job& job, const Request& req) const {
  job.method = ToUpperASCII(req.method.empty() ? "GET" : req.method);
  job.url = req.url;
  job.body = req.body;
  job.maxBody = req.maxBodyBytes;
  job.easy = curl_easy_init();
  if (job.easy == nullptr) return Fail(requestError(job, "cannot create a request"));
  CURL* e = job.easy;

  curl_easy_setopt(e, CURLOPT_URL, job.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, job.errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Always direct: neither proxy environment variables nor the system proxy
  // the tunnel sets may carry the program's own requests.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (auto ca = GetBuildSettings().caBundle; !ca.empty()) {
    // Replaces the system's store rather than adding to it.
    curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(e, CURLOPT_EXPECT_100_TIMEOUT_MS, kExpectContinueMs);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kIdleSeconds);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(e, CURLOPT_USERAGENT, userAgent().c_str());

  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &job);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &job);

  bool hasContentType = false;
  bool hasAcceptEncoding = false;
  for (const auto& [name, value] : req.headers) {
    if (EqualFoldASCII(name, "Content-Type")) hasContentType = true;
    if (EqualFoldASCII(name, "Accept-Encoding")) hasAcceptEncoding = true;
    // "Name;" is libcurl's way to send a header with an empty value
    // ("Name:" would remove it).
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    job.headerList = curl_slist_append(job.headerList, line.c_str());
  }
  // Transparent decompression unless the caller negotiates it itself.
  if (!hasAcceptEncoding) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");

  if (job.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (job.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (job.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, job.method.c_str());
    if (job.method == "POST" || !job.body.empty()) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, job.body.data());
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(job.body.size()));
      // libcurl would otherwise label the body as a form.
      if (!hasContentType) job.headerList = curl_slist_append(job.headerList, "Content-Type:");
    }
  }
  if (job.headerList != nullptr) curl_easy_setopt(e, CURLOPT_HTTPHEADER, job.headerList);
  return Ok();
}

Result<Response> CurlTransport::Do(const Context& ctx, const Request& req) {
  auto job = std::make_shared<Job>();
  if (Error err = ctx.Err(); !err.empty()) return Fail(canceledError(req.method, req.url, err));
  if (auto st = prepare(*job, req); !st) return std::unexpected(st.error());

  // The earlier of the context's deadline and the request's own limit.
  std::optional<Context::TimePoint> deadline = ctx.Deadline();
  if (req.timeout) {
    auto own = Context::Clock::now() + *req.timeout;
    if (!deadline || own < *deadline) deadline = own;
  }
  if (deadline) {
    // A backstop so an abandoned transfer cannot outlive its caller for long.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Context::Clock::now());
    curl_easy_setopt(job->easy, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max<int64_t>(left.count(), 0) + 1000));
  }

  uint64_t cancelID = ctx.OnCancel([job] {
    {
      std::lock_guard lock(job->mu);
      job->ctxCanceled = true;
    }
    job->cv.notify_all();
  });
  {
    std::lock_guard lock(mu_);
    if (stop_) {
      ctx.RemoveOnCancel(cancelID);
      return Fail(requestError(*job, "transport closed"));
    }
    toAdd_.push_back(job);
  }
  curl_multi_wakeup(multi_);

  bool done = false;
  bool canceled = false;
  {
    std::unique_lock lock(job->mu);
    auto stopWaiting = [&] { return job->done || job->ctxCanceled; };
    if (deadline) {
      job->cv.wait_until(lock, *deadline, stopWaiting);
    } else {
      job->cv.wait(lock, stopWaiting);
    }
    done = job->done;
    canceled = job->ctxCanceled;
  }
  ctx.RemoveOnCancel(cancelID);

  if (!done) {
    {
      std::lock_guard lock(mu_);
      toCancel_.push_back(job);
    }
    curl_multi_wakeup(multi_);
    if (canceled || ctx.Done()) {
      return Fail(canceledError(job->method, job->url, canceled ? ErrCanceled() : ctx.Err()));
    }
    return Fail(requestError(*job, "request timed out"));
  }

  CURLcode code = job->code;
  if (code == CURLE_WRITE_ERROR && job->capHit) code = CURLE_OK;
  if (code != CURLE_OK) {
    if (code == CURLE_OPERATION_TIMEDOUT && ctx.Done()) {
      return Fail(canceledError(job->method, job->url, ctx.Err()));
    }
    std::string detail = job->errbuf[0] != '\0' ? std::string(job->errbuf) : curl_easy_strerror(code);
    return Fail(requestError(*job, detail));
  }
  Response resp = std::move(job->resp);
  resp.truncated = job->capHit;
  long status = 0;
  curl_easy_getinfo(job->easy, CURLINFO_RESPONSE_CODE, &status);
  resp.status = status;
  char* effective = nullptr;
  curl_easy_getinfo(job->easy, CURLINFO_EFFECTIVE_URL, &effective);
  resp.effectiveURL = effective != nullptr ? effective : job->url;
  return resp;
}

void CurlTransport::finish(const std::shared_ptr<Job>& job, CURLcode code) {
  {
    std::lock_guard lock(job->mu);
    job->code = code;
    job->done = true;
  }
  job->cv.notify_all();
}

void CurlTransport::run() {
  for (;;) {
    std::vector<std::shared_ptr<Job>> add, cancel;
    bool stopping;
    {
      std::lock_guard lock(mu_);
      stopping = stop_;
      add.swap(toAdd_);
      cancel.swap(toCancel_);
    }
    for (auto& job : add) {
      if (stopping) {
        finish(job, CURLE_ABORTED_BY_CALLBACK);
        continue;
      }
      if (curl_multi_add_handle(multi_, job->easy) != CURLM_OK) {
        finish(job, CURLE_FAILED_INIT);
        continue;
      }
      active_.emplace(job->easy, job);
    }
    for (auto& job : cancel) {
      if (active_.erase(job->easy) > 0) curl_multi_remove_handle(multi_, job->easy);
    }
    if (stopping) {
      for (auto& [easy, job] : active_) {
        curl_multi_remove_handle(multi_, easy);
        finish(job, CURLE_ABORTED_BY_CALLBACK);
      }
      active_.clear();
      return;
    }

    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      CURLcode result = msg->data.result;
      auto it = active_.find(easy);
      if (it == active_.end()) continue;
      auto job = it->second;
      active_.erase(it);
      curl_multi_remove_handle(multi_, easy);
      finish(job, result);
    }
    curl_multi_poll(multi_, nullptr, 0, kPollMs, nullptr);
  }
}

}  // namespace

std::string Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFoldASCII(k, name)) return v;
  }
  return "";
}

const Error& ErrRequestCanceled() {
  static const Error e = Error::Sentinel("request canceled");
  return e;
}

std::shared_ptr<Transport> SharedTransport() {
  static const std::shared_ptr<Transport> t = std::make_shared<CurlTransport>();
  return t;
}

}  // namespace orvo::http
