#include "notifier/active.h"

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

}  // namespace

ReportingNotifier::~ReportingNotifier() {
  std::lock_guard<std::mutex> lock(Lock());
  if (activeNotifier == this) activeNotifier = nullptr;
}

void ReportingNotifier::SetOnClick(pelkora::TextHandler handler) {
  auto published =
      handler ? std::make_shared<const pelkora::TextHandler>(std::move(handler)) : nullptr;
  std::shared_ptr<const pelkora::TextHandler> previous;
  {
    std::lock_guard<std::mutex> lock(Lock());
    previous = std::exchange(onClickHandler, std::move(published));
  }
  // `previous` is destroyed here, outside the lock: its captures may be
  // anything, and an answer running it right now holds its own reference.
}

void ReportingNotifier::MakeActive() {
  std::lock_guard<std::mutex> lock(Lock());
  activeNotifier = this;
}

void onNotificationButton(const char* report) {
  const std::string text = report != nullptr ? report : "";
  std::shared_ptr<const pelkora::TextHandler> handler;
  {
    std::lock_guard<std::mutex> lock(Lock());
    if (activeNotifier == nullptr) return;
    handler = activeNotifier->onClickHandler;
  }
  if (handler) (*handler)(text);
}

}  // namespace notifier
