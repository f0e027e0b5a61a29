// A providers' subscription server on loopback: serves engine configuration
// bodies with their metadata headers at paths the test sets, counts the
// requests per path, and can be told to fail.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "support/loopback_server.h"

namespace orvo::testsupport {

// A JSON array of n distinct vless configurations named "<name> 0".."<name> n-1".
std::string XrayConfigs(std::string_view name, int n);

class SubscriptionServer {
 public:
  SubscriptionServer();

  // Serves body at path with 200 and the given title/announce headers.
  void Set(const std::string& path, std::string body, std::string title = {}, std::string announce = {});
  // Answers path with this status (500, 404...) until Set again.
  void Fail(const std::string& path, int status = 500);
  // Every path fails with 503 (the server "is down") until Up().
  void Down();
  void Up();

  int Hits(const std::string& path) const;
  int TotalHits() const;
  std::string URL(std::string_view path) const { return server_.URL(path); }

 private:
  struct route {
    int status = 200;
    std::string body;
    std::string title;
    std::string announce;
  };
  mutable std::mutex mu_;
  std::map<std::string, route> routes_;
  std::map<std::string, int> hits_;
  bool down_ = false;
  orvo::testsupport::LoopbackServer server_;
};

}  // namespace orvo::testsupport
