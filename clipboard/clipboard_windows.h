// SPDX-License-Identifier: Apache-2.0
// Windows: the system clipboard's Natives, over a message-only window that
// listens for clipboard updates on a thread of its own.
#pragma once

#include <string>

#include "clipboard/watcher.h"
#include "common/error.h"

namespace clipboard {

// The Natives of the system clipboard. The change counter is the clipboard's
// sequence number; notices come from WM_CLIPBOARDUPDATE (under Wine the
// number alone does not move for copies made by X programs until a listener
// is there). A copy marked by its owner (IsWindowsMonitorExclusion) is no
// text. A read that fails is tried once more, 30 ms later.
Natives WindowsNatives();

// Puts exactly `text` on the system clipboard (as CF_UNICODETEXT).
pelkora::Error SetSystemText(const std::string& text);

}  // namespace clipboard
