// SPDX-License-Identifier: Apache-2.0
// The least a program that wakes every 500 ms can cost: one thread that only
// sleeps half a second at a time, as Pelkora's clipboard watcher ticks.
// bench/idle-cost measures it beside the tray floor, so that Pelkora's idle
// CPU is judged against what its tick alone must cost on the same machine at
// the same time. Ends on SIGTERM or SIGINT.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

int main() {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Blocked before the thread starts, so it inherits the mask and the signal
  // reaches the main thread's sigwait.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  std::atomic<bool> running{true};
  std::thread ticker([&running] {
    while (running.load(std::memory_order_relaxed)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  int signal = 0;
  sigwait(&stop, &signal);
  running = false;
  ticker.join();
  return 0;
}
