// SPDX-License-Identifier: Apache-2.0
// Which way a Linux desktop session's clipboard can be watched, decided from
// what the session offers.
//
// On X11 the toolkit's clipboard sees every copy. On Wayland a client without
// keyboard focus (a tray program always lacks it) is sent no selection at
// all, so the toolkit's clipboard is blind there. Clipboard managers use a
// data-control protocol instead, which needs no focus; compositors that offer
// none (Mutter, weston) are watched through XWayland, where Mutter and weston
// hand X clients every copy.
#pragma once

#include <string>

namespace clipboard {

// What the session offers, as found at start-up.
struct SessionFacts {
  bool waylandDisplay = false;  // WAYLAND_DISPLAY names a compositor that we could reach
  bool x11Display = false;      // DISPLAY is set (XWayland, or an X11 session)
  std::string gdkBackend;       // GDK_BACKEND as the user set it; empty when unset
  bool seat = false;            // the compositor offers a wl_seat
  bool extDataControl = false;  // ... ext_data_control_manager_v1
  bool wlrDataControl = false;  // ... zwlr_data_control_manager_v1
};

enum class Route {
  kToolkit,         // the toolkit's clipboard, on whatever display it opens (X11 today)
  kDataControlExt,  // ext-data-control-v1 on our own Wayland connection
  kDataControlWlr,  // zwlr-data-control-unstable-v1 on our own Wayland connection
  kXWayland,        // the toolkit's clipboard, with the toolkit held to its X11 backend
  kNone,            // no way to see copies on this session
};

struct RouteChoice {
  Route route = Route::kToolkit;
  // Whether the toolkit must be allowed only its X11 backend (set before it
  // starts): on Wayland it would otherwise pick its blind Wayland backend.
  bool onlyX11Backend = false;
  // A line for stderr that tells the user why copies cannot be seen; empty
  // when they can.
  std::string warning;
};

// The route for a session. Data control wins wherever it is offered (the
// newer ext protocol before wlr's), whatever the toolkit's backend: it needs
// neither focus nor XWayland. Without it, a Wayland session is watched through
// XWayland when there is an X display and GDK_BACKEND (if set) lets the
// toolkit use X11; otherwise nothing can be seen, and the warning says so.
RouteChoice ChooseRoute(const SessionFacts& facts);

// Whether GDK_BACKEND's comma-separated list lets the toolkit open X11 ("x11"
// or "*" among its entries).
bool BackendListAllowsX11(const std::string& gdkBackend);

}  // namespace clipboard
