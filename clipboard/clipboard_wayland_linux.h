// SPDX-License-Identifier: Apache-2.0
// The clipboard of Wayland compositors that offer a data-control protocol
// (KWin, wlroots compositors such as Sway, Hyprland), which a program without
// focus may watch, read and write. The connection to the compositor is our
// own, apart from the toolkit's, and is dispatched by the default GLib main
// context: every Wayland call runs on the thread that runs that context.
//
// Writing to a reader that went away raises SIGPIPE: the process must ignore
// it (the application does).
#pragma once

#include <cstdint>
#include <functional>

#include "clipboard/session_route.h"
#include "clipboard/watcher.h"
#include "common/error.h"

namespace clipboard::wayland {

// Connects to the compositor that the environment names (WAYLAND_DISPLAY) and
// fills in what it offers: waylandDisplay (reached), seat, extDataControl,
// wlrDataControl. The connection is kept for UseDataControl. Call before the
// GLib main loop runs, on the thread that will run it; waits for the
// compositor's answer.
void ProbeCompositor(SessionFacts& facts);

// Watches the clipboard through `route`'s protocol (kDataControlExt or
// kDataControlWlr) on the probed connection, from now on and from the loop.
// False when that failed: the connection is then dropped. The same thread
// and timing as ProbeCompositor.
bool UseDataControl(Route route);

// Drops the probed connection (another route was chosen).
void ForgetCompositor();

// Whether the data-control watch is in use. Any thread.
bool Active();

// The native functions behind the watcher while Active(); any thread.
//
// Counts the clipboard's changes that the compositor announced, our own
// writes included.
std::int64_t getChangeCount();
// The clipboard's text as a malloc'd copy that the caller frees, or null: no
// text, marked by a password manager, changed while being read, or no answer
// within the bounds. Null at once on the loop's own thread.
char* getClipboardText();
// Makes `text` the clipboard's content, served from this process until
// another program replaces it.
pelkora::Error setClipboardText(const char* text);
// Calls `changed` on the loop's thread after every change that the compositor
// announces, until the watch is released.
ChangeWatch watchChanges(std::function<void()> changed);

}  // namespace clipboard::wayland
