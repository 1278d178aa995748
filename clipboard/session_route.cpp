// SPDX-License-Identifier: Apache-2.0
#include "clipboard/session_route.h"

#include <string_view>

namespace clipboard {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool BackendListAllowsX11(const std::string& gdkBackend) {
  std::string_view rest = gdkBackend;
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::string_view entry = trim(rest.substr(0, comma));
    if (entry == "x11" || entry == "*") return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

RouteChoice ChooseRoute(const SessionFacts& facts) {
  RouteChoice choice;
  if (!facts.waylandDisplay) return choice;  // X11 (or no display at all): the toolkit as ever

  // A data device is made for a seat: without one the protocol is of no use.
  if (facts.seat && facts.extDataControl) {
    choice.route = Route::kDataControlExt;
    return choice;
  }
  if (facts.seat && facts.wlrDataControl) {
    choice.route = Route::kDataControlWlr;
    return choice;
  }

  const bool userChoseBackends = !facts.gdkBackend.empty();
  if (facts.x11Display && (!userChoseBackends || BackendListAllowsX11(facts.gdkBackend))) {
    choice.route = Route::kXWayland;
    choice.onlyX11Backend = true;
    return choice;
  }

  choice.route = Route::kNone;
  std::string why =
      "this Wayland compositor offers no clipboard-manager protocol "
      "(ext-data-control-v1 or wlr-data-control) to a program without focus";
  if (!facts.x11Display) {
    why += ", and there is no X display (DISPLAY) to watch it through XWayland";
  } else {
    why += ", and GDK_BACKEND=" + facts.gdkBackend + " keeps the toolkit off XWayland";
  }
  choice.warning = "pelkora: copies cannot be seen on this session: " + why + ".";
  return choice;
}

}  // namespace clipboard
