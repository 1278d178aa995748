// SPDX-License-Identifier: Apache-2.0
// The native side of the macOS notifier: the only code that talks to the
// UserNotifications framework. Neither routine waits for the framework.
#pragma once

#include <functional>

#include "common/error.h"

namespace notifier {

// Told once whether the system took a notification: no error, or why not.
using PostedHandler = std::function<void(pelkora::Error)>;

// Installs the shared delegate on the notification center. Call on the main
// thread while the application is launching (applicationWillFinishLaunching:):
// the center hands the answer that launched the application only to a
// delegate set before launching finishes. Answers are held from then until
// the click handler is in place (HoldReportsUntilHandled). Does nothing in a
// process without a bundle identifier.
void InstallNotificationDelegate();

// Installs the shared delegate (again) on the notification center and asks for
// permission to show alerts, sounds and badges. Posts wait for the answer
// (notifier/permission.h); a refusal is logged when it arrives. Does nothing
// in a process without a bundle identifier.
void InitNotificationNative();

// Posts one notification: `title`, `body`, the buttons of the comma-separated
// `buttons`, and `userData` for the click report. Null stands for the empty
// text. Returns at once; the request is added once the permission request
// has been answered and the notification's category is in place. A failed
// post is logged. `posted` (may be empty) is told the outcome. Does nothing
// but tell `posted` in a process without a bundle identifier.
void ShowNotificationNative(const char* title, const char* body, const char* buttons, const char* userData,
                            PostedHandler posted = nullptr);

}  // namespace notifier
