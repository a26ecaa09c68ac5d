// Opening links in the system's browser or mail program, through allow-lists.
#pragma once

#include <string>
#include <string_view>

#include "core/invoke.h"

namespace velmora {

inline constexpr const char* kUrlRefused = "URL не разрешён";

// Links to the maker's own site ("https://<host>/", "https://www.<host>/") and mail.
bool maker_link_allowed(std::string_view url, std::string_view host);
// Any web or mail link, the scheme compared without regard to ASCII case.
bool external_link_allowed(std::string_view url);

void cmd_open_url(AppHandle& app, Invocation& invocation);
void cmd_open_external_url(AppHandle& app, Invocation& invocation);

}  // namespace velmora
