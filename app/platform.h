// SPDX-License-Identifier: Apache-2.0
// The platform's part of the application: the system's URL opener and
// clipboard writer, the start-at-login file, and the real services.
#pragma once

#include <optional>
#include <string>

#include "app/app.h"
#include "common/error.h"

namespace app {

// The real platform: every member of Platform filled.
Platform MakePlatform();

// The body of `main`: makes the platform's tray and the App and runs it on the
// calling (main) thread; `onReady` is the platform's ready callback. Ends the
// process once the tray's run returns (on macOS the process ends inside it):
// with status 0 after a quit, 1 when the tray could not run at all.
[[noreturn]] void Main(void (*onReady)(App& app));

// Whether this start goes on: false when another Pelkora of this user runs
// in this session (app/single_instance.h). Linux: takes the session bus
// name, held until the process ends. macOS: first tells the system not to
// reopen the app at login by itself (the login item starts it).
bool claimSingleInstance();

// Starts the system's URL opener with `url` as its only argument; does not
// wait for it. Failures are ignored.
void openURL(const std::string& url);

// Puts exactly `text` on the system clipboard and returns once it is there.
pelkora::Error copyToClipboard(const std::string& text);

// The start-at-login file's path.
std::string getLaunchAgentPath();

// Whether start at login is on: the file is there (macOS: it starts this
// app, and the system has not been told to leave it off).
bool checkAutoStart();

// Writes (true) or removes (false) the start-at-login file.
pelkora::Error setAutoStart(bool enable);

// At launch: writes the start-at-login file again when it starts the app
// where it was before it was moved (macOS; nothing on Linux).
pelkora::Error followAutoStart();

// Whether the system will not start the login item until the user allows
// it (macOS 13 and later); false on Linux.
bool autoStartNeedsApproval();

// Opens the system's settings where login items are allowed (macOS 13 and
// later); nothing on Linux.
void openLoginItemSettings();

// Why start at login must wait (macOS: an app run translocated or never
// approved); kNone on Linux.
AutoStartBlock autoStartBlock();

// What the system's setting lets the application do with the clipboard
// (macOS 15.4 and later); always allowed on Linux.
ClipboardReads clipboardReads();

// Where that setting is changed; empty on Linux.
std::string clipboardSettingsURL();

// Where the notification settings of this program are opened; empty on Linux.
std::string notificationSettingsURL();

// Whether the clipboard notice was shown to this user (true on Linux, which
// has no such notice), and the mark that says so.
bool pasteboardNoticeShown();
void markPasteboardNoticeShown();

// The service installed with this copy of the program, and its data: beside
// the executable or in its install prefix on Linux, inside the bundle on
// macOS. Nothing when it is not there.
std::optional<ServicePaths> findBundledService();

}  // namespace app
