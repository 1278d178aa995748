// SPDX-License-Identifier: Apache-2.0
// A menu item's click stream. A click is handed over only to a receiver that
// is waiting at that very moment; otherwise it is lost. This is what makes a
// click during a long menu action have no effect.
#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>

namespace tray {

class ClickStream;

namespace internal {
struct Waiter;
}

class ClickStream {
 public:
  ClickStream() = default;
  ClickStream(const ClickStream&) = delete;
  ClickStream& operator=(const ClickStream&) = delete;

  // Hands one click to a waiting receiver without blocking. Returns false, and
  // the click is lost, when nobody is waiting on this stream right now.
  bool Offer();

 private:
  friend std::optional<std::size_t> WaitAnyFor(std::span<ClickStream* const>, std::optional<std::chrono::milliseconds>);
  std::mutex mu_;
  internal::Waiter* waiter_ = nullptr;  // guarded by mu_
};

// Blocks until one of `streams` delivers a click and returns its index. When
// several clicks arrive together, whichever is offered first wins: no stream
// has priority. Only one thread may wait on a given stream at a time.
std::size_t WaitAny(std::span<ClickStream* const> streams);

// Like WaitAny, but gives up after `timeout` (when set) and returns nullopt.
std::optional<std::size_t> WaitAnyFor(std::span<ClickStream* const> streams,
                                      std::optional<std::chrono::milliseconds> timeout);

}  // namespace tray
