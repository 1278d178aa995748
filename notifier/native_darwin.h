// SPDX-License-Identifier: Apache-2.0
// The native side of the macOS notifier: the only code that talks to the
// UserNotifications framework. Neither routine waits for the framework.
#pragma once

namespace notifier {

// Installs the shared delegate on the notification center. Call on the main
// thread while the application is launching (applicationWillFinishLaunching:):
// the center hands the answer that launched the application only to a
// delegate set before launching finishes. Answers are held from then until
// the click handler is in place (HoldReportsUntilHandled). Does nothing in a
// process without a bundle identifier.
void InstallNotificationDelegate();

// Installs the shared delegate (again) on the notification center and asks for
// permission to show alerts, sounds and badges. A refusal is logged when it
// arrives. Does nothing in a process without a bundle identifier.
void InitNotificationNative();

// Posts one notification: `title`, `body`, the buttons of the comma-separated
// `buttons`, and `userData` for the click report. Null stands for the empty
// text. Returns once the request is on its way; a failed post is logged. Does
// nothing in a process without a bundle identifier.
void ShowNotificationNative(const char* title, const char* body, const char* buttons, const char* userData);

}  // namespace notifier
