// SPDX-License-Identifier: Apache-2.0
// The macOS platform part's own reads of the system's settings, beside what
// app/platform.h declares for every platform.
#pragma once

#include <string_view>

#include "app/app.h"

namespace app {

// What the user chose for this application's clipboard reads (macOS 15.4
// and later let the user choose per application).
enum class PasteboardAccess {
  kNoSetting,  // the system has no such setting: reading is allowed
  kDefault,    // not asked yet: the system will ask at the first read
  kAsk,        // the system asks at every read
  kAlwaysAllow,
  kAlwaysDeny,  // every read is refused
};

// Where the system's setting for clipboard reads is changed.
inline constexpr std::string_view kPasteboardSettingsURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Pasteboard";

// What the application may do under `access`.
constexpr ClipboardReads ReadsUnder(PasteboardAccess access) {
  switch (access) {
    case PasteboardAccess::kDefault:
    case PasteboardAccess::kAsk: return ClipboardReads::kMayAsk;
    case PasteboardAccess::kAlwaysDeny: return ClipboardReads::kRefused;
    case PasteboardAccess::kNoSetting:
    case PasteboardAccess::kAlwaysAllow: break;
  }
  return ClipboardReads::kAllowed;
}

// The system's setting for clipboard reads.
PasteboardAccess pasteboardAccess();

}  // namespace app
