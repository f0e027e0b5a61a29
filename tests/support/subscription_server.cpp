/*
 * A scripted subscription endpoint built on LoopbackServer. One catch-all GET handler looks up
 * routes_ by request path under mu_. The test thread changes routes_ and down_ and reads hits_
 * through the other members under the same mutex. The handler is registered before Start runs in
 * the constructor.
 */
#include "support/subscription_server.h"

#include <fmt/format.h>

namespace orvo::testsupport {

std::string XrayConfigs(std::string_view name, int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ",";
    out += fmt::format(
        R"({{"remarks":"{} {}","outbounds":[{{"protocol":"vless","settings":{{"vnext":[{{"address":"10.0.{}.{}",)"
        R"("port":443,"users":[{{"id":"11111111-2222-3333-4444-555555555555","flow":"xtls-rprx-vision"}}]}}]}},)"
        R"("streamSettings":{{"network":"tcp","security":"reality"}}}},{{"protocol":"freedom","tag":"direct"}}]}})",
        name, i, i / 250, i % 250 + 1);
  }
  return out + "]";
}

SubscriptionServer::SubscriptionServer() {
  server_.server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    // Every request is counted, including ones answered 503 or 404.
    ++hits_[req.path];
    auto it = routes_.find(req.path);
    if (down_) {
      res.status = 503;
      return;
    }
    if (it == routes_.end()) {
      res.status = 404;
      return;
    }
    res.status = it->second.status;
    // A non-200 status set by Fail() gets no body and no metadata headers.
    if (res.status != 200) return;
    if (!it->second.title.empty()) res.set_header("profile-title", it->second.title);
    if (!it->second.announce.empty()) res.set_header("announce", it->second.announce);
    res.set_header("subscription-userinfo", "upload=1; download=2; total=3; expire=0");
    res.set_content(it->second.body, "application/json");
  });
  server_.Start();
}

void SubscriptionServer::Set(const std::string& path, std::string body, std::string title,
                             std::string announce) {
  std::lock_guard lock(mu_);
  // Replaces the whole route, so a status left by Fail() goes back to 200.
  routes_[path] = route{200, std::move(body), std::move(title), std::move(announce)};
}

void SubscriptionServer::Fail(const std::string& path, int status) {
  std::lock_guard lock(mu_);
  // operator[] creates an empty route for an unknown path, so Fail works before Set; such a path
  // answers with the status and no body.
  routes_[path].status = status;
}

void SubscriptionServer::Down() {
  std::lock_guard lock(mu_);
  down_ = true;
}

void SubscriptionServer::Up() {
  std::lock_guard lock(mu_);
  down_ = false;
}

int SubscriptionServer::Hits(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

int SubscriptionServer::TotalHits() const {
  std::lock_guard lock(mu_);
  int n = 0;
  for (const auto& [p, c] : hits_) n += c;
  return n;
}

}  // namespace orvo::testsupport
