// Errors are values: a message plus an optional wrapped cause, so a caller can
// ask whether a known sentinel sits anywhere in the chain.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace orvo {

class Error {
 public:
  // An empty error: no message, no cause. Prefer the named constructors.
  Error() = default;
  explicit Error(std::string message);

  // A sentinel is compared by identity, like a named error variable.
  static Error Sentinel(std::string message) { return Error(std::move(message)); }

  // "prefix: cause" keeping cause reachable through Is().
  static Error Wrap(std::string_view prefix, const Error& cause);
  // An error with its own full text that still wraps cause, for texts where
  // the cause does not come last ("<cause>: version 2").
  static Error WithCause(std::string message, const Error& cause);

  template <typename... Args>
  static Error Format(fmt::format_string<Args...> f, Args&&... args) {
    return Error(fmt::format(f, std::forward<Args>(args)...));
  }

  const std::string& message() const;
  // The wrapped cause, or an empty error.
  Error cause() const;
  bool has_cause() const;
  bool empty() const { return !node_; }

  // True when this error or any error it wraps is `target` (by identity).
  bool Is(const Error& target) const;

  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node {
    std::string message;
    std::shared_ptr<const Node> cause;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
template <typename... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(f, std::forward<Args>(args)...)));
}
inline std::unexpected<Error> FailWrap(std::string_view prefix, const Error& cause) {
  return std::unexpected<Error>(Error::Wrap(prefix, cause));
}
inline Status Ok() { return {}; }

}  // namespace orvo

template <>
struct fmt::formatter<orvo::Error> : fmt::formatter<std::string_view> {
  auto format(const orvo::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
