// SPDX-License-Identifier: Apache-2.0
#include "icon/icon.h"

namespace icon {
namespace {

// Drawn by make_tray_icon at build time.
constexpr std::uint8_t kTrayIconPNG[] = {
#include "icon/tray_icon_png.inc"
};

}  // namespace

std::span<const std::uint8_t> TrayIconPNG() { return kTrayIconPNG; }

void SetTrayIcon(tray::Tray& tray) { tray.SetIcon(TrayIconPNG()); }

}  // namespace icon
