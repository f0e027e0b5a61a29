// One running instance per user and per data directory. The first launch
// holds the lock and listens; a later launch hands its arguments and working
// directory to it and ends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"

namespace orvo::platform {

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

class InstanceLock {
 public:
  using Handler = std::function<void(SecondLaunch)>;

  struct Options {
    std::string id;     // "orvo-client"
    std::string scope;  // the data directory: instances with different ones never meet
    // Where the socket and lock live; empty: $XDG_RUNTIME_DIR, else a private
    // per-user folder under /tmp.
    std::string runtimeDir;
  };

  // Either this process becomes the running instance (lock set, handedOver
  // false), or another instance runs and has received `launch` (lock empty,
  // handedOver true). An error when neither could be done.
  struct Acquired {
    std::unique_ptr<InstanceLock> lock;
    bool handedOver = false;
  };
  static Result<Acquired> Acquire(const Options& opts, const SecondLaunch& launch);

  virtual ~InstanceLock() = default;
  // Starts accepting hand-overs; h runs on the lock's own thread, one at a
  // time. Peers running as another user are refused.
  virtual void Listen(Handler h) = 0;
  virtual std::string SocketPath() const = 0;
};

}  // namespace orvo::platform
