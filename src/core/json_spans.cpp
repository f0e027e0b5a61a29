#include "core/json_spans.h"

#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

namespace orvo {

namespace {

// Accepts everything; only a syntax error matters. Checking the grammar
// through the library's SAX parser builds no values, which is what keeps
// this much cheaper than a full decode.
struct Validator {
  std::string error;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(nlohmann::json::number_integer_t) { return true; }
  bool number_unsigned(nlohmann::json::number_unsigned_t) { return true; }
  bool number_float(nlohmann::json::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(nlohmann::json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(std::string&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) {
    error = ex.what();
    return false;
  }
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Index just past the string whose opening quote is at i.
size_t skipString(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// Index just past the (already validated) value that starts at i.
size_t skipValue(std::string_view s, size_t i) {
  char c = s[i];
  if (c == '"') return skipString(s, i);
  if (c != '{' && c != '[') {
    while (i < s.size() && s[i] != ',' && s[i] != ']' && s[i] != '}' && !isSpace(s[i])) ++i;
    return i;
  }
  int depth = 0;
  while (i < s.size()) {
    switch (s[i]) {
      case '"':
        i = skipString(s, i);
        continue;
      case '{':
      case '[':
        ++depth;
        break;
      case '}':
      case ']':
        if (--depth == 0) return i + 1;
        break;
      default:
        break;
    }
    ++i;
  }
  return i;
}

}  // namespace

Result<std::vector<std::string_view>> SplitJSONArray(std::string_view text) {
  Validator v;
  bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &v);
  if (!ok) return Fail(v.error.empty() ? std::string("json: invalid input") : v.error);

  size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  if (i >= text.size() || text[i] != '[') return Fail("json: not an array");
  ++i;
  std::vector<std::string_view> out;
  for (;;) {
    while (i < text.size() && (isSpace(text[i]) || text[i] == ',')) ++i;
    if (i >= text.size() || text[i] == ']') break;
    size_t end = skipValue(text, i);
    out.push_back(text.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace orvo
