/*
 * Holds the page's files as byte views keyed by path and looks them up for the shells, and picks a
 * content type from a file name's ending.
 */
#include "shell/assets.h"

#include <array>
#include <utility>

namespace orvo::shell {

void AssetSet::Add(std::string path, std::string_view data) {
  // Only the view is kept, so the bytes must outlive the set; a repeated path replaces the earlier
  // entry.
  files_.insert_or_assign(std::move(path), data);
}

std::optional<std::string_view> AssetSet::Find(std::string_view path) const {
  // E.g. "/?lang=en" is cut to "/" and then looked up as "/index.html".
  if (size_t cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  if (path.empty() || path == "/") path = "/index.html";
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

std::string_view MimeType(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // Endings are compared case-sensitively, so "LOGO.PNG" gets the octet-stream fallback.
  for (const auto& [ext, type] : kTypes) {
    if (path.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

}  // namespace orvo::shell
