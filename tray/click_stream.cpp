// SPDX-License-Identifier: Apache-2.0
#include "tray/click_stream.h"

#include <condition_variable>

namespace tray {
namespace internal {

// One receiver waiting on several streams at once. The first Offer that finds
// it unclaimed claims it; later Offers find it taken and lose their click.
struct Waiter {
  std::span<ClickStream* const> streams;
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::size_t> taken;  // guarded by mu
};

}  // namespace internal

// Lock order: a stream's mu_, then the waiter's mu.
bool ClickStream::Offer() {
  std::lock_guard<std::mutex> lock(mu_);
  internal::Waiter* w = waiter_;
  if (w == nullptr) return false;
  std::lock_guard<std::mutex> wl(w->mu);
  if (w->taken) return false;
  for (std::size_t i = 0; i < w->streams.size(); ++i) {
    if (w->streams[i] == this) {
      w->taken = i;
      w->cv.notify_one();
      return true;
    }
  }
  return false;
}

std::size_t WaitAny(std::span<ClickStream* const> streams) { return *WaitAnyFor(streams, std::nullopt); }

std::optional<std::size_t> WaitAnyFor(std::span<ClickStream* const> streams,
                                      std::optional<std::chrono::milliseconds> timeout) {
  internal::Waiter w;
  w.streams = streams;
  for (ClickStream* s : streams) {
    std::lock_guard<std::mutex> lock(s->mu_);
    s->waiter_ = &w;
  }
  {
    std::unique_lock<std::mutex> lock(w.mu);
    if (timeout) {
      w.cv.wait_for(lock, *timeout, [&] { return w.taken.has_value(); });
    } else {
      w.cv.wait(lock, [&] { return w.taken.has_value(); });
    }
  }
  // Once detached under each stream's lock, no Offer can reach `w` any more.
  for (ClickStream* s : streams) {
    std::lock_guard<std::mutex> lock(s->mu_);
    if (s->waiter_ == &w) s->waiter_ = nullptr;
  }
  // An Offer may have claimed `w` between the time-out and the detach; that
  // click was reported as delivered, so it is delivered.
  std::lock_guard<std::mutex> lock(w.mu);
  return w.taken;
}

}  // namespace tray
