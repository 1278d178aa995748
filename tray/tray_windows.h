// SPDX-License-Identifier: Apache-2.0
// Windows: the tray's notification-area icon, for the parts that share it.
#pragma once

#include <windows.h>

#include <functional>

namespace tray {

// The window class of the tray's hidden window, which owns the icon, and
// the uID of the icon in it: other parts (the balloon notifier) show
// balloons on that icon, and tests find it by these.
inline constexpr wchar_t kWindowClass[] = L"PelkoraTray";
inline constexpr UINT kIconId = 1;
// The callback message the icon sends to the window.
inline constexpr UINT kIconMessage = WM_APP + 1;

// Calls `hook` on the tray's window thread for every message the window
// gets before the tray handles it; true from the hook means handled. Set
// before Run; the notifier uses it for the balloon's events.
void SetMessageHook(std::function<bool(HWND window, UINT message, WPARAM wparam, LPARAM lparam)> hook);

// Opens the tray's menu at the cursor, as a click on the icon does (from
// any thread).
void OpenMenu();

// The tray's window while its Run runs, else null.
HWND Window();

}  // namespace tray
