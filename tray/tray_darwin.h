// SPDX-License-Identifier: Apache-2.0
// What the macOS tray offers beyond the portable tray.
#pragma once

namespace tray {

// `hook` runs on the main thread when the application is about to finish
// launching (applicationWillFinishLaunching:), before the ready callback: for
// what the system wants in place before launching ends. Null for none. Set it
// before Run.
void SetWillFinishLaunching(void (*hook)());

}  // namespace tray
