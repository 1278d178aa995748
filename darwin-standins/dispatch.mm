// SPDX-License-Identifier: Apache-2.0
// The dispatch_after stand-in: one timer thread hands each block, once its
// time has come, to a pool of worker threads that run blocks concurrently,
// as the global queue does. All live as long as the process.
#import <Foundation/Foundation.h>
#include <dispatch/dispatch.h>

#include <Block.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t Now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

// Runs blocks on kWorkers threads: as many at once as there are workers.
class Workers {
 public:
  static constexpr int kWorkers = 4;

  Workers() {
    for (int i = 0; i < kWorkers; ++i) std::thread([this] { Run(); }).detach();
  }

  // Takes over the (copied) block.
  void Run(dispatch_block_t block) {
    std::lock_guard<std::mutex> lock(mu_);
    ready_.push_back(block);
    cv_.notify_one();
  }

 private:
  void Run() {
    GSRegisterCurrentThread();
    for (;;) {
      dispatch_block_t block = nullptr;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return !ready_.empty(); });
        block = ready_.front();
        ready_.pop_front();
      }
      @autoreleasepool {
        block();
      }
      Block_release(block);
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<dispatch_block_t> ready_;  // guarded by mu_
};

class Timer {
 public:
  Timer() : thread_([this] { Run(); }) { thread_.detach(); }

  void At(std::uint64_t when, dispatch_block_t block) {
    std::lock_guard<std::mutex> lock(mu_);
    due_.emplace(when, Block_copy(block));
    ++calls_;
    cv_.notify_all();
  }

  std::uint64_t Calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

 private:
  void Run() {
    for (;;) {
      dispatch_block_t block = nullptr;
      {
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
          if (due_.empty()) {
            cv_.wait(lock);
            continue;
          }
          const std::uint64_t now = Now();
          if (due_.begin()->first <= now) break;
          cv_.wait_for(lock, std::chrono::nanoseconds(due_.begin()->first - now));
        }
        block = due_.begin()->second;
        due_.erase(due_.begin());
      }
      workers_.Run(block);
    }
  }

  Workers workers_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<std::uint64_t, dispatch_block_t> due_;  // guarded by mu_; in time order
  std::uint64_t calls_ = 0;                             // guarded by mu_
  std::thread thread_;
};

Timer& TheTimer() {
  static Timer* timer = new Timer();
  return *timer;
}

}  // namespace

dispatch_time_t dispatch_time(dispatch_time_t when, std::int64_t delta) {
  const std::uint64_t base = when == DISPATCH_TIME_NOW ? Now() : when;
  return delta < 0 ? base - static_cast<std::uint64_t>(-delta) : base + static_cast<std::uint64_t>(delta);
}

dispatch_queue_t dispatch_get_global_queue(long, unsigned long) {
  static int queue;
  return reinterpret_cast<dispatch_queue_t>(&queue);
}

void dispatch_after(dispatch_time_t when, dispatch_queue_t, dispatch_block_t block) { TheTimer().At(when, block); }

std::uint64_t PelkoraDispatchStandinAfterCalls() { return TheTimer().Calls(); }
