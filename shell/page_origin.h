// Which pages may talk to the application, and where the view may go.
#pragma once

#include <string_view>

namespace velmora {

inline constexpr std::string_view kPageScheme = "velmora";
inline constexpr std::string_view kPageOrigin = "velmora://localhost";

// True only for a page of our own scheme and host: "velmora://localhost/...".
inline bool page_may_call(std::string_view uri) {
  constexpr std::string_view prefix = "velmora://localhost/";
  return uri.substr(0, prefix.size()) == prefix;
}

// The view may show our own pages and the empty page, nothing else.
inline bool navigation_allowed(std::string_view uri) {
  return page_may_call(uri) || uri == "about:blank";
}

}  // namespace velmora
