// SPDX-License-Identifier: Apache-2.0
// The answers one lookup's `done` gets: how many, when, and on which thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace service::testing {

template <typename Answer>
struct Answers {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Answer> got;                   // guarded by mu
  std::thread::id thread;                    // guarded by mu: the last answer's
  std::chrono::steady_clock::time_point at;  // guarded by mu: the last answer's
  std::function<void(Answer)> Done() {
    return [this](Answer a) {
      std::lock_guard lock(mu);
      got.push_back(std::move(a));
      thread = std::this_thread::get_id();
      at = std::chrono::steady_clock::now();
      cv.notify_all();
    };
  }
  // The first answer, once it has come within `limit`.
  std::optional<Answer> Get(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, limit, [&] { return !got.empty(); })) return std::nullopt;
    return got.front();
  }
  std::size_t Count() {
    std::lock_guard lock(mu);
    return got.size();
  }
};

}  // namespace service::testing
