/*
 * Implements Error as a chain of shared immutable nodes, each holding its full text and the node
 * it wraps. Copies share nodes, and Is walks the chain comparing node addresses.
 */
#include "core/error.h"

namespace orvo {

Error::Error(std::string message) : node_(std::make_shared<const Node>(Node{std::move(message), nullptr})) {}

Error Error::Wrap(std::string_view prefix, const Error& cause) {
  std::string text(prefix);
  // Wrapping an empty cause gives just the prefix, with no trailing ": ".
  if (!cause.empty()) {
    text += ": ";
    text += cause.message();
  }
  return Error(std::make_shared<const Node>(Node{std::move(text), cause.node_}));
}

Error Error::WithCause(std::string message, const Error& cause) {
  return Error(std::make_shared<const Node>(Node{std::move(message), cause.node_}));
}

const std::string& Error::message() const {
  static const std::string kEmpty;
  return node_ ? node_->message : kEmpty;
}

Error Error::cause() const { return node_ ? Error(node_->cause) : Error(); }

bool Error::has_cause() const { return node_ && node_->cause; }

bool Error::Is(const Error& target) const {
  // An empty target matches only an empty error.
  if (!target.node_) return !node_;
  for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
    if (n == target.node_.get()) return true;
  }
  return false;
}

}  // namespace orvo
