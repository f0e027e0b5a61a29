// Links with the scheme "orvo" handed to the program on its command line:
// "add" names a provider by id, "import" carries a subscription key link.
// The queue holds them until the page has asked for them once.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace orvo::deeplink {

inline constexpr const char* kKindAdd = "add";
inline constexpr const char* kKindImport = "import";

struct Link {
  std::string Kind;
  std::string Value;

  bool IsEmpty() const { return Kind.empty() || Value.empty(); }
  friend bool operator==(const Link&, const Link&) = default;
};

// {"kind": ..., "value": ...}
ordered_json ToJSON(const Link& l);

// The link a text names, or nullopt when it is not a valid orvo link.
std::optional<Link> Parse(std::string_view text);
// The valid links among texts, in order; everything else is skipped.
std::vector<Link> ParseAll(const std::vector<std::string>& texts);

// Buffers links until the page drains it once; afterwards links pass
// straight through. Accept and Drain are atomic with respect to each other,
// so a link is either in a drained copy or reported for delivery, never both.
class Queue {
 public:
  static constexpr size_t kCapacity = 16;

  // True when the link must be delivered now; false when it was buffered or
  // dropped (empty, duplicate of a buffered one).
  bool Accept(const Link& l);
  // The buffered links in arrival order; the queue passes links through from
  // now on.
  std::vector<Link> Drain();

 private:
  std::mutex mu_;
  std::deque<Link> links_;
  bool ready_ = false;
};

}  // namespace orvo::deeplink
