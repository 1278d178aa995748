// SPDX-License-Identifier: Apache-2.0
#include "notifier/active.h"

#include <deque>
#include <mutex>
#include <string>
#include <utility>

namespace notifier {
namespace {

// Guards activeNotifier and every notifier's onClickHandler.
std::mutex& Lock() {
  static std::mutex mu;
  return mu;
}

// Not owned: the application keeps its notifier for the life of the process,
// and a notifier that goes away clears this first.
ReportingNotifier* activeNotifier = nullptr;  // guarded by Lock()

// Reports held until a handler is reachable; see HoldReportsUntilHandled.
bool holding = false;          // guarded by Lock()
bool draining = false;         // guarded by Lock(): a thread is handing them over
std::deque<std::string> held;  // guarded by Lock()

}  // namespace

// Under Lock(): the active notifier's handler, or null.
std::shared_ptr<const pelkora::TextHandler> ReachableHandlerLocked() {
  return activeNotifier != nullptr ? activeNotifier->onClickHandler : nullptr;
}

namespace {

// Hands the held reports to the reachable handler, one at a time and outside
// the lock, until none is left; then reports go straight through again. One
// thread at a time does this, so they keep their order.
void DeliverHeld() {
  {
    std::lock_guard<std::mutex> lock(Lock());
    if (!holding || draining || !ReachableHandlerLocked()) return;
    draining = true;
  }
  for (;;) {
    std::shared_ptr<const pelkora::TextHandler> handler;
    std::string report;
    {
      std::lock_guard<std::mutex> lock(Lock());
      handler = ReachableHandlerLocked();
      if (!handler) {  // taken away meanwhile: keep holding the rest
        draining = false;
        return;
      }
      if (held.empty()) {
        holding = false;
        draining = false;
        return;
      }
      report = std::move(held.front());
      held.pop_front();
    }
    (*handler)(report);
  }
}

}  // namespace

void HoldReportsUntilHandled() {
  std::lock_guard<std::mutex> lock(Lock());
  if (!ReachableHandlerLocked()) holding = true;
}

ReportingNotifier::~ReportingNotifier() {
  std::lock_guard<std::mutex> lock(Lock());
  if (activeNotifier == this) activeNotifier = nullptr;
}

void ReportingNotifier::SetOnClick(pelkora::TextHandler handler) {
  auto published = handler ? std::make_shared<const pelkora::TextHandler>(std::move(handler)) : nullptr;
  std::shared_ptr<const pelkora::TextHandler> previous;
  {
    std::lock_guard<std::mutex> lock(Lock());
    previous = std::exchange(onClickHandler, std::move(published));
  }
  DeliverHeld();
  // `previous` is destroyed here, outside the lock: its captures may be
  // anything, and an answer running it right now holds its own reference.
}

void ReportingNotifier::MakeActive() {
  {
    std::lock_guard<std::mutex> lock(Lock());
    activeNotifier = this;
  }
  DeliverHeld();
}

void onNotificationButton(const char* report) {
  const std::string text = report != nullptr ? report : "";
  std::shared_ptr<const pelkora::TextHandler> handler;
  {
    std::lock_guard<std::mutex> lock(Lock());
    if (holding) {
      if (held.size() < kMaxHeldReports) held.push_back(text);
      return;
    }
    if (activeNotifier == nullptr) return;
    handler = activeNotifier->onClickHandler;
  }
  if (handler) (*handler)(text);
}

}  // namespace notifier
