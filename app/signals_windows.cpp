// SPDX-License-Identifier: Apache-2.0
// Windows has no termination signals to block: a console's Ctrl+C, Ctrl+Break
// and close come to a handler that the system calls on a thread of its own.
#include <windows.h>

#include <functional>
#include <mutex>
#include <utility>

#include "app/signals.h"

namespace app {
namespace {

std::mutex mu;
std::function<void(int)> handler;  // guarded by mu

BOOL WINAPI OnConsoleEvent(DWORD event) {
  std::function<void(int)> current;
  {
    std::lock_guard<std::mutex> lock(mu);
    current = handler;
  }
  if (!current) return FALSE;
  current(static_cast<int>(event));
  // The process ends as the quit item ends it; the system waits for it.
  return TRUE;
}

}  // namespace

void BlockTerminationSignals() {}

void WatchTerminationSignals(std::function<void(int signal)> onSignal) {
  {
    std::lock_guard<std::mutex> lock(mu);
    handler = std::move(onSignal);
  }
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace app
