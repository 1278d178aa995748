// SPDX-License-Identifier: Apache-2.0
// The platform's native clipboard functions, bundled for a watcher. Defined by
// the platform's source (clipboard_linux.cpp or clipboard_darwin.mm).
#pragma once

#include "clipboard/watcher.h"

namespace clipboard {

Natives platformNatives();

}  // namespace clipboard
