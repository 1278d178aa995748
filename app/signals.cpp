// SPDX-License-Identifier: Apache-2.0
#include "app/signals.h"

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

namespace app {
namespace {

sigset_t TerminationSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void BlockTerminationSignals() {
  const sigset_t set = TerminationSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WatchTerminationSignals(std::function<void(int signal)> onSignal) {
  // Owned by the process: it waits until the process ends, which happens
  // through _Exit, so nothing ever needs to join it.
  static std::thread* const watcher = new std::thread([onSignal = std::move(onSignal)] {
    const sigset_t set = TerminationSet();
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      onSignal(signal);
    }
  });
  (void)watcher;
}

}  // namespace app
