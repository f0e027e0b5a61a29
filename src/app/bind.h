// Typed registration of bound operations: a C++ callable becomes a bridge
// handler that checks the argument count and each argument's JSON type,
// decodes them and encodes the result.
//
//   BindOp(bridge, "ConsumePendingDeepLinks", [this] { return ConsumePendingDeepLinks(); });
//   BindOp(bridge, "SetLocale", [this](std::string code) -> Status { ... });
//
// Parameters: std::string, bool, integers (range-checked), double, orvo::json
// or ordered_json (anything), std::vector<T>, or any type with from_json.
// Results: void, Status, Result<T>, or a plain T (anything with to_json).
#pragma once

#include <concepts>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/bridge.h"

namespace orvo::app {

namespace bind_detail {

// True only for std::vector, which lets decodeArg recurse into the element type.
template <typename T>
struct isVector : std::false_type {};
template <typename T>
struct isVector<std::vector<T>> : std::true_type {};

// True only for std::expected with this program's Error, that is Result<T>, so encodeResult can
// unwrap it.
template <typename T>
struct isResult : std::false_type {};
template <typename T>
struct isResult<std::expected<T, Error>> : std::true_type {};

// Every decoding failure wraps ErrBadArguments, so Bridge::Call reports it as BadArguments and not
// as an operation error.
inline Error badArg(std::string_view what) { return Error::Wrap(what, ErrBadArguments()); }

// The JSON type is checked before converting, so a mismatch becomes a readable error naming
// `where` instead of a library exception. The branch is chosen at compile time from T.
template <typename T>
Result<T> decodeArg(const ordered_json& v, const std::string& where) {
  if constexpr (std::is_same_v<T, ordered_json>) {
    return v;
  } else if constexpr (std::is_same_v<T, json>) {
    return json(v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return std::unexpected(badArg(where + " must be text"));
    return v.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return std::unexpected(badArg(where + " must be true or false"));
    return v.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (!v.is_number_integer()) return std::unexpected(badArg(where + " must be a whole number"));
    // Non-negative JSON integers may be stored unsigned, and reading them as uint64_t keeps values
    // above INT64_MAX from wrapping. For uint8_t, 300 exceeds 255 and is out of range.
    if (v.is_number_unsigned()) {
      auto u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
        return std::unexpected(badArg(where + " is out of range"));
      }
      return static_cast<T>(u);
    }
    auto i = v.get<int64_t>();
    // For an unsigned T, a negative value such as -1 is refused before the cast. For a signed T
    // such as int8_t, -200 falls below -128 and is refused.
    if constexpr (std::is_unsigned_v<T>) {
      if (i < 0) return std::unexpected(badArg(where + " is out of range"));
      if (static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
        return std::unexpected(badArg(where + " is out of range"));
      }
    } else {
      if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          i > static_cast<int64_t>(std::numeric_limits<T>::max())) {
        return std::unexpected(badArg(where + " is out of range"));
      }
    }
    return static_cast<T>(i);
  } else if constexpr (std::is_floating_point_v<T>) {
    // Integers are accepted as well as fractions, so 3 decodes to 3.0.
    if (!v.is_number()) return std::unexpected(badArg(where + " must be a number"));
    return v.get<T>();
  } else if constexpr (isVector<T>::value) {
    if (!v.is_array()) return std::unexpected(badArg(where + " must be a list"));
    T out;
    for (size_t i = 0; i < v.size(); ++i) {
      // The element's position is appended to the label, as in "Foo: argument 2[3]", and the first
      // bad element stops decoding.
      auto e = decodeArg<typename T::value_type>(v[i], fmt::format("{}[{}]", where, i));
      if (!e) return std::unexpected(e.error());
      out.push_back(std::move(*e));
    }
    return out;
  } else {
    // Any other type goes through its from_json, and a thrown exception becomes a
    // malformed-argument error.
    try {
      return v.get<T>();
    } catch (const std::exception& e) {
      return std::unexpected(badArg(where + " is malformed"));
    }
  }
}

template <typename R>
Result<ordered_json> encodeResult(R&& r) {
  using V = std::decay_t<R>;
  // Status carries no value, so success becomes JSON null.
  if constexpr (std::is_same_v<V, Status>) {
    if (!r) return std::unexpected(r.error());
    return ordered_json(nullptr);
  } else if constexpr (isResult<V>::value) {
    if (!r) return std::unexpected(r.error());
    return ordered_json(std::move(*r));
  } else {
    return ordered_json(std::forward<R>(r));
  }
}

template <typename R, typename... Args, size_t... I>
Result<ordered_json> invoke(const std::string& name, const std::function<R(Args...)>& fn,
                            const ordered_json& args, std::index_sequence<I...>) {
  // This is checked before any args[I] is read, so a short array is never indexed past its end,
  // e.g. "SetLocale takes 1 argument(s), got 0".
  if (args.size() != sizeof...(Args)) {
    return std::unexpected(
        badArg(fmt::format("{} takes {} argument(s), got {}", name, sizeof...(Args), args.size())));
  }
  std::tuple<Result<std::decay_t<Args>>...> decoded{
      decodeArg<std::decay_t<Args>>(args[I], fmt::format("{}: argument {}", name, I + 1))...};
  Error firstError;
  ((firstError.empty() && !std::get<I>(decoded) ? (firstError = std::get<I>(decoded).error(), 0) : 0), ...);
  if (!firstError.empty()) return std::unexpected(firstError);
  if constexpr (std::is_void_v<R>) {
    // A void callable still answers with JSON null, so every call has a value.
    fn(std::move(*std::get<I>(decoded))...);
    return ordered_json(nullptr);
  } else {
    return encodeResult(fn(std::move(*std::get<I>(decoded))...));
  }
}

}  // namespace bind_detail

template <typename R, typename... Args>
Bridge::Handler MakeHandler(std::string name, std::function<R(Args...)> fn) {
  return [name = std::move(name), fn = std::move(fn)](const ordered_json& args) {
    return bind_detail::invoke(name, fn, args, std::index_sequence_for<Args...>{});
  };
}

template <typename F>
void BindOp(Bridge& b, std::string name, F&& f) {
  // Class template argument deduction takes the signature from the callable, so f must have one
  // fixed call signature; a generic lambda or an overload set will not do.
  std::function fn{std::forward<F>(f)};
  b.Register(name, MakeHandler(name, std::move(fn)));
}

}  // namespace orvo::app
