/*
 * Opens a link from the page after checking it against an allow-list. Both commands run through
 * open_checked() and differ only in the predicate they hand it; a refused link never reaches the
 * opener.
 */
#include "app/link_commands.h"

#include "app/command_args.h"

#ifndef VELMORA_MAKER_HOST
#error "VELMORA_MAKER_HOST must be set by the build"
#endif

namespace velmora {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Changes only the bytes A to Z, independent of the locale, so multi-byte UTF-8 characters stay
// intact.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void open_checked(AppHandle& app, Invocation& invocation, bool (*allowed)(std::string_view)) {
  auto url = CommandArgs(invocation).string("url");
  if (!url) return invocation.reply(std::move(url).take_error());
  if (!allowed(*url)) return invocation.reply(make_error(kUrlRefused));
  // The link goes on unchanged, as one argument of the opener.
  if (auto opened = app.open_link(*url); !opened)
    return invocation.reply(std::move(opened).take_error());
  invocation.reply(std::string("null"));
}

}  // namespace

bool maker_link_allowed(std::string_view url, std::string_view host) {
  // The closing slash marks the end of the host name: with host "a.b", a link to "a.b.c" does not
  // match, nor does one that stops right after the host. Case counts here, unlike in
  // external_link_allowed().
  const std::string site = "https://" + std::string(host) + "/";
  const std::string www = "https://www." + std::string(host) + "/";
  return starts_with(url, site) || starts_with(url, www) || starts_with(url, "mailto:");
}

bool external_link_allowed(std::string_view url) {
  // The lowered copy serves the comparison only, since paths and queries can be case-sensitive.
  const std::string lower = ascii_lower(url);
  return starts_with(lower, "https://") || starts_with(lower, "http://") ||
         starts_with(lower, "mailto:");
}

void cmd_open_url(AppHandle& app, Invocation& invocation) {
  // The predicate is a plain function pointer, so this lambda cannot capture; the host comes from
  // the build's macro.
  open_checked(app, invocation,
               [](std::string_view url) { return maker_link_allowed(url, VELMORA_MAKER_HOST); });
}

void cmd_open_external_url(AppHandle& app, Invocation& invocation) {
  open_checked(app, invocation, external_link_allowed);
}

}  // namespace velmora
