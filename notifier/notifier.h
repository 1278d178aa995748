// SPDX-License-Identifier: Apache-2.0
// Desktop notifications with up to three action buttons. Every answer of the
// user comes back to the click handler as one text, the click report:
//   "<user data>|button:<title>"  a button was pressed
//   "<user data>|button:default"  the notification itself was clicked
//   "<user data>"                 any other answer
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <utility>

#include "common/error.h"
#include "common/text_handler.h"

namespace notifier {

class Notifier {
 public:
  virtual ~Notifier() = default;

  // Makes this the notifier that answers reach, and connects to the platform.
  virtual pelkora::Error Init() = 0;
  // Installs the click handler, replacing any earlier one; an empty one drops reports.
  virtual void SetOnClick(pelkora::TextHandler handler) = 0;
  // Posts a notification and returns without waiting for the outcome.
  // `buttons` is a comma-separated list of titles ("Ping, Tcping, Trace");
  // `userData` comes back in the click report.
  virtual pelkora::Error Show(std::string_view title, std::string_view body, std::string_view buttons,
                              std::string_view userData) = 0;
  // Posts as Show does and tells `posted` the outcome, once, on any thread:
  // no error once the system has taken the notification, else why it did
  // not. Where the system answers later, so does `posted`; here Show's own
  // result is the outcome.
  virtual void ShowThen(std::string_view title, std::string_view body, std::string_view buttons,
                        std::string_view userData, std::function<void(pelkora::Error)> posted) {
    pelkora::Error err = Show(title, body, buttons, userData);
    if (posted) posted(std::move(err));
  }
  // Calls `refused`, on any thread, when the user has refused this program
  // notifications (at once if that is already known). Platforms without such
  // a choice never call it.
  virtual void OnRefused(std::function<void()> refused) { (void)refused; }
};

// A notifier for this platform; touches nothing until Init.
std::unique_ptr<Notifier> New();

// Called once when the program's entry point returns.
void Cleanup();

}  // namespace notifier
