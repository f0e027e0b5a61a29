/*
 * Keeps named handlers under a reader-writer lock and event sinks under a plain mutex. Call looks
 * up a handler, checks that the arguments form an array, runs the handler and maps its result or
 * exception onto a CallStatus. Emit fans each event out to every subscribed sink.
 */
#include "app/bridge.h"

#include <exception>

namespace orvo::app {

// One static instance gives every wrapped error the same target for Error::Is.
const Error& ErrBadArguments() {
  static const Error e = Error::Sentinel("invalid arguments");
  return e;
}

void Bridge::Register(std::string name, Handler h) {
  std::unique_lock lock(opsMu_);
  ops_.insert_or_assign(std::move(name), std::move(h));
}

bool Bridge::Has(std::string_view name) const {
  std::shared_lock lock(opsMu_);
  return ops_.find(name) != ops_.end();
}

std::vector<std::string> Bridge::Names() const {
  std::shared_lock lock(opsMu_);
  std::vector<std::string> out;
  for (const auto& [name, _] : ops_) out.push_back(name);
  return out;
}

CallOutcome Bridge::Call(std::string_view name, const ordered_json& args) const {
  // The handler is copied and the lock released before it runs, so a long operation does not block
  // Register.
  Handler h;
  {
    std::shared_lock lock(opsMu_);
    auto it = ops_.find(name);
    if (it == ops_.end()) {
      return {CallStatus::UnknownMethod, nullptr, "unknown method " + std::string(name)};
    }
    h = it->second;
  }
  if (!args.is_array()) {
    return {CallStatus::BadArguments, nullptr, std::string(name) + ": arguments must be a list"};
  }
  Result<ordered_json> r;
  try {
    r = h(args);
  } catch (const std::exception& e) {
    return {CallStatus::OperationError, nullptr, std::string(name) + ": " + e.what()};
  }
  if (!r) {
    auto status = r.error().Is(ErrBadArguments()) ? CallStatus::BadArguments : CallStatus::OperationError;
    return {status, nullptr, r.error().message()};
  }
  return {CallStatus::Ok, std::move(*r), {}};
}

uint64_t Bridge::Subscribe(EventSink sink) {
  std::lock_guard lock(sinksMu_);
  // Ids start at 1 and only grow, so a removed id is not reused.
  uint64_t id = nextSink_++;
  sinks_.emplace(id, std::move(sink));
  return id;
}

void Bridge::Unsubscribe(uint64_t id) {
  std::lock_guard lock(sinksMu_);
  sinks_.erase(id);
}

void Bridge::Emit(std::string_view name, ordered_json payload) {
  // A single value is wrapped, so 5 is sent as [5].
  if (!payload.is_array()) payload = ordered_json::array({std::move(payload)});
  std::string n(name);
  std::lock_guard lock(sinksMu_);
  for (auto& [_, sink] : sinks_) sink(n, payload);
}

}  // namespace orvo::app
