#include "icon/icon.h"

namespace icon {
std::span<const std::uint8_t> TrayIconPNG() { return {}; }
void SetTrayIcon(tray::Tray& tray) { tray.SetIcon(TrayIconPNG()); }
}  // namespace icon
