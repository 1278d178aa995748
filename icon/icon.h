// SPDX-License-Identifier: Apache-2.0
// The tray icon: a 32 by 32 RGBA PNG compiled into the program.
#pragma once

#include <cstdint>
#include <span>

#include "tray/tray.h"

namespace icon {

// The PNG bytes of the tray icon.
std::span<const std::uint8_t> TrayIconPNG();

// Hands the icon to the tray as a full-colour image.
void SetTrayIcon(tray::Tray& tray);

}  // namespace icon
