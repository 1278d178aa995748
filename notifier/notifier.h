// SPDX-License-Identifier: Apache-2.0
// Desktop notifications with up to three action buttons. Every answer of the
// user comes back to the click handler as one text, the click report:
//   "<user data>|button:<title>"  a button was pressed
//   "<user data>|button:default"  the notification itself was clicked
//   "<user data>"                 any other answer
#pragma once

#include <memory>
#include <string_view>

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
};

// A notifier for this platform; touches nothing until Init.
std::unique_ptr<Notifier> New();

// Called once when the program's entry point returns.
void Cleanup();

}  // namespace notifier
