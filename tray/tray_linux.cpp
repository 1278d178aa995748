#include "tray/tray.h"

namespace tray {
std::unique_ptr<Tray> New() { return nullptr; }
}  // namespace tray
