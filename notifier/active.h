// SPDX-License-Identifier: Apache-2.0
// How answers find the application's click handler. The platform's answer
// arrives on a thread of the platform's choosing and goes through
// onNotificationButton to the handler of the active notifier: the one whose
// Init ran last.
#pragma once

#include <cstddef>
#include <memory>

#include "common/text_handler.h"
#include "notifier/notifier.h"

namespace notifier {

// The part every platform notifier shares: its click handler, and taking the
// place of the active notifier. Both are published under one small lock, so
// an answer sees either nothing (and drops its report) or a whole handler.
class ReportingNotifier : public Notifier {
 public:
  ReportingNotifier() = default;
  ReportingNotifier(const ReportingNotifier&) = delete;
  ReportingNotifier& operator=(const ReportingNotifier&) = delete;
  // A destroyed notifier stops being the active one, so a late answer finds
  // no handler instead of a dangling notifier.
  ~ReportingNotifier() override;

  void SetOnClick(pelkora::TextHandler handler) final;

 protected:
  // Makes this the active notifier, in place of any earlier one.
  void MakeActive();

 private:
  friend void onNotificationButton(const char* report);
  friend std::shared_ptr<const pelkora::TextHandler> ReachableHandlerLocked();
  std::shared_ptr<const pelkora::TextHandler> onClickHandler;  // guarded by the lock in active.cpp
};

// From now until a click handler is reachable (a notifier is active and has
// a non-empty handler), reports are held instead of dropped: the answer that
// launched the application arrives before the application has made its
// notifier. Once a handler is reachable, the held reports go to it in order,
// on the thread that made it reachable (Init or SetOnClick), and reports
// arriving meanwhile queue behind them. At most kMaxHeldReports are held;
// later ones are dropped. Does nothing while a handler is reachable.
inline constexpr std::size_t kMaxHeldReports = 64;
void HoldReportsUntilHandled();

// Internal to active.cpp: the active notifier's handler, or null. Called with
// the reporting lock held.
std::shared_ptr<const pelkora::TextHandler> ReachableHandlerLocked();

// Hands one click report to the active notifier's handler, on the calling
// thread, and returns once the handler has returned. `report` belongs to the
// caller and is copied first; a null one reads as the empty text. Dropped
// without a word when no notifier is active or its handler is empty. Safe on
// any thread; the handler runs outside any lock, so it may call back in.
void onNotificationButton(const char* report);

}  // namespace notifier
