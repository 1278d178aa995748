// SPDX-License-Identifier: Apache-2.0
// Windows: how a pelkora: URI reaches the Pelkora that posted the toast.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace notifier {

// The dwData of the WM_COPYDATA message that carries a pelkora: URI (its
// UTF-8 bytes) to the tray's window.
inline constexpr ULONG_PTR kUriCopyData = 0x504B5552;  // "PKUR"

// Hands `uri` to the running Pelkora's tray window `window` and waits (up
// to 5 s) until it has taken it. False when it could not be delivered.
bool SendUri(HWND window, std::string_view uri);

// The token this process's pelkora: URIs carry, made by the first Init;
// empty before it.
std::string UriToken();

}  // namespace notifier
