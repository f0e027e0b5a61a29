// The page's files, served from memory: the embedded Vite build in the
// program, any small set in tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::shell {

class AssetSet {
 public:
  // path is absolute within the page ("/index.html", "/assets/x.js").
  void Add(std::string path, std::string_view data);
  // "/" and "" mean "/index.html"; a query or fragment is ignored.
  std::optional<std::string_view> Find(std::string_view path) const;
  size_t Size() const { return files_.size(); }

 private:
  std::map<std::string, std::string_view, std::less<>> files_;
};

// Content type by file extension; "application/octet-stream" otherwise.
std::string_view MimeType(std::string_view path);

// The page's Content-Security-Policy: its own files only, inline styles
// (the component kit sets them), no framing.
inline constexpr std::string_view kPageCSP =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: https:; font-src 'self' data:; connect-src 'self'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

}  // namespace orvo::shell
