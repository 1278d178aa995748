// SPDX-License-Identifier: Apache-2.0
// Test helper: collects the clicks delivered on a set of click streams, the
// way the application's menu loop takes them (waiting again right after each).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tray/click_stream.h"

namespace tray::test_support {

class ClickReceiver {
 public:
  explicit ClickReceiver(std::vector<ClickStream*> streams)
      : streams_(std::move(streams)), thread_([this] { Loop(); }) {}
  ~ClickReceiver() {
    stop_ = true;
    thread_.join();
  }
  ClickReceiver(const ClickReceiver&) = delete;
  ClickReceiver& operator=(const ClickReceiver&) = delete;

  // Indexes into the streams given, in the order the clicks arrived.
  std::vector<std::size_t> Got() {
    std::lock_guard<std::mutex> lock(mu_);
    return got_;
  }
  bool Has(std::size_t index) {
    for (std::size_t i : Got()) {
      if (i == index) return true;
    }
    return false;
  }

 private:
  void Loop() {
    using namespace std::chrono_literals;
    while (!stop_) {
      if (auto i = WaitAnyFor(streams_, 20ms)) {
        std::lock_guard<std::mutex> lock(mu_);
        got_.push_back(*i);
      }
    }
  }

  const std::vector<ClickStream*> streams_;
  std::mutex mu_;
  std::vector<std::size_t> got_;  // guarded by mu_
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Polls `cond` until it holds or `limit` passes.
inline bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tray::test_support
