// SPDX-License-Identifier: Apache-2.0
// The clipboard of Linux desktops: through GTK on X11 and XWayland, through a
// data-control protocol on Wayland compositors that offer one (see
// session_route.h). GTK is used only on the thread that runs the default GLib
// main context (the tray's loop); every function here hands its work to that
// thread and waits for it, bounded, and may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "clipboard/watcher.h"
#include "common/error.h"

namespace clipboard {

// Finds out how this session's clipboard can be watched, and prepares that
// route: on a Wayland session, connects to the compositor for data control,
// or holds GTK to its X11 backend (XWayland). Says on stderr when copies
// cannot be seen at all. Call once, on the main thread, before GTK starts;
// without it the clipboard is GTK's, on whatever display GTK opens.
void PrepareDesktopSession();

// Puts `text` on the clipboard, as the application's own copy. Fails for a
// text that CheckSettableText refuses, or when the loop did not take the text
// in time (it is then never set later).
pelkora::Error SetSystemText(const std::string& text);

// The native functions behind the watcher.
//
// The change counter: counts the clipboard's owner changes that the toolkit
// reported, our own copies included. Cheap (no call into the toolkit) once
// the counting has been set up on the loop.
std::int64_t getChangeCount();
// The clipboard's text as a malloc'd copy that the caller frees, or null:
// none, not text (an image), marked by a password manager (its text is then
// never requested), changed while being read, or no answer in time. Returns
// null at once on the loop's own thread, where the answer could never arrive.
char* getClipboardText();
// Replaces the clipboard's content with `text`; fails when the loop did not
// take it in time.
pelkora::Error setClipboardText(const char* text);
// Calls `changed` on the loop's thread after every owner change that the
// toolkit reports, until the watch is released. Sets up the counting first;
// null when the loop did not take that in time.
ChangeWatch watchChanges(std::function<void()> changed);

}  // namespace clipboard
