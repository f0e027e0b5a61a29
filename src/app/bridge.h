// The transport-agnostic bridge between the page and the program: a registry
// of bound operations (name -> handler over a JSON array of arguments) and an
// event hub that delivers emitted events to every connected page in order.
// The window (WebKit messages) and the headless HTTP server both sit on it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace orvo::app {

// Wrapped by every argument-decoding failure, so transports can tell a
// malformed call from an operation that failed.
const Error& ErrBadArguments();

enum class CallStatus {
  Ok,              // value holds the result (null when the operation has none)
  OperationError,  // error holds the text the page receives
  UnknownMethod,
  BadArguments,  // error says which argument and what was expected
};

struct CallOutcome {
  CallStatus status = CallStatus::Ok;
  ordered_json value;
  std::string error;
};

class Bridge {
 public:
  // Arguments arrive as a JSON array. A handler reports bad arguments with
  // an error wrapping ErrBadArguments(); any other error is the operation's.
  using Handler = std::function<Result<ordered_json>(const ordered_json& args)>;
  // Receives (event name, JSON array of payload values). Must not block: it
  // runs under the hub's delivery lock so every sink sees one order.
  using EventSink = std::function<void(const std::string& name, const ordered_json& payload)>;

  // Registers (or replaces) an operation.
  void Register(std::string name, Handler h);
  bool Has(std::string_view name) const;
  std::vector<std::string> Names() const;

  // Runs the named operation on the calling thread. Several calls may run at
  // once; exceptions escaping a handler become operation errors.
  CallOutcome Call(std::string_view name, const ordered_json& args) const;

  uint64_t Subscribe(EventSink sink);
  // After this returns the sink is never called again.
  void Unsubscribe(uint64_t id);
  // Delivers (name, payload) to every current sink, in subscription order;
  // events from concurrent emitters are serialised.
  void Emit(std::string_view name, ordered_json payload);

 private:
  mutable std::shared_mutex opsMu_;
  std::map<std::string, Handler, std::less<>> ops_;

  std::mutex sinksMu_;
  uint64_t nextSink_ = 1;
  std::map<uint64_t, EventSink> sinks_;
};

}  // namespace orvo::app
