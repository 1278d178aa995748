// Test doubles for the watcher's seams: a clock moved by hand, a scripted
// clipboard behind the three native functions, and a handler that records.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/watcher.h"

namespace clipboard::testing {

using namespace std::chrono_literals;

// A clock that stands still until Advance. It also shows what the monitor is
// doing: waiting (and for which deadline) or not.
class FakeClock final : public Clock {
 public:
  TimePoint Now() override {
    std::lock_guard<std::mutex> lock(mu_);
    return now_;
  }

  bool WaitUntil(const std::shared_ptr<StopSignal>& stop, TimePoint deadline) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      waiter_ = stop;
      deadline_ = deadline;
      changed_.notify_all();
    }
    const bool fired = stop->WaitUntilReady([&] {
      std::lock_guard<std::mutex> lock(mu_);
      return now_ >= deadline;
    });
    std::lock_guard<std::mutex> lock(mu_);
    waiter_.reset();
    if (fired) ++stops_;
    changed_.notify_all();
    return fired;
  }

  // Moves time on, without waiting for what it sets off.
  void Advance(std::chrono::nanoseconds by) {
    std::shared_ptr<StopSignal> waiter;
    {
      std::lock_guard<std::mutex> lock(mu_);
      now_ += std::chrono::duration_cast<TimePoint::duration>(by);
      waiter = waiter_;
    }
    if (waiter) waiter->Wake();
  }

  // Waits until a monitor waits for a deadline still ahead, that is, until
  // everything that the last Advance set off has run. False after 10 s.
  [[nodiscard]] bool AwaitIdle() {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, 10s, [&] { return waiter_ != nullptr && deadline_ > now_; });
  }

  // One period on, and everything it set off done.
  [[nodiscard]] bool Tick(std::chrono::nanoseconds period) {
    Advance(period);
    return AwaitIdle();
  }

  // Waits until `count` monitors have ended on their stop signal.
  [[nodiscard]] bool AwaitStops(int count) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, 10s, [&] { return stops_ >= count; });
  }

  // The deadline the monitor waits for, as time since this clock's start.
  std::chrono::nanoseconds WaitingFor() {
    std::lock_guard<std::mutex> lock(mu_);
    return deadline_ - TimePoint();
  }
  std::chrono::nanoseconds Elapsed() {
    std::lock_guard<std::mutex> lock(mu_);
    return now_ - TimePoint();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  TimePoint now_{};                      // guarded by mu_
  std::shared_ptr<StopSignal> waiter_;   // guarded by mu_
  TimePoint deadline_{};                 // guarded by mu_
  int stops_ = 0;                        // guarded by mu_
};

// A clipboard scripted by the test: each copy moves the counter.
class FakePasteboard {
 public:
  Natives natives() {
    return Natives{
        [this] {
          std::lock_guard<std::mutex> lock(mu_);
          ++countReads_;
          return count_;
        },
        [this]() -> char* {
          std::lock_guard<std::mutex> lock(mu_);
          ++textReads_;
          if (!text_) return nullptr;
          // Byte for byte, NULs included, as a native copy would hold them.
          auto* copy = static_cast<char*>(std::malloc(text_->size() + 1));
          if (copy == nullptr) return nullptr;
          std::memcpy(copy, text_->data(), text_->size());
          copy[text_->size()] = '\0';
          return copy;
        },
        [this](const char* text) -> pelkora::Error {
          std::lock_guard<std::mutex> lock(mu_);
          if (refuseWrites_) return pelkora::Error::Make("refused");
          if (!lateCounter_) ++count_;
          text_ = std::string(text);
          written_.emplace_back(text);
          return {};
        }};
  }

  void Copy(std::string text) {
    std::lock_guard<std::mutex> lock(mu_);
    ++count_;
    text_ = std::move(text);
  }
  // Content that is not text: an image, or what a password manager marked.
  void CopyNonText() {
    std::lock_guard<std::mutex> lock(mu_);
    ++count_;
    text_.reset();
  }
  void SetCount(std::int64_t count) {
    std::lock_guard<std::mutex> lock(mu_);
    count_ = count;
  }
  // Writes leave the counter alone until BumpCount, as on a platform that
  // learns of its own copies asynchronously.
  void CountWritesLate() {
    std::lock_guard<std::mutex> lock(mu_);
    lateCounter_ = true;
  }
  void BumpCount() {
    std::lock_guard<std::mutex> lock(mu_);
    ++count_;
  }
  void RefuseWrites() {
    std::lock_guard<std::mutex> lock(mu_);
    refuseWrites_ = true;
  }

  int CountReads() {
    std::lock_guard<std::mutex> lock(mu_);
    return countReads_;
  }
  int TextReads() {
    std::lock_guard<std::mutex> lock(mu_);
    return textReads_;
  }
  std::optional<std::string> Text() {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }
  std::vector<std::string> Written() {
    std::lock_guard<std::mutex> lock(mu_);
    return written_;
  }

 private:
  std::mutex mu_;
  std::int64_t count_ = 0;              // guarded by mu_
  std::optional<std::string> text_;     // guarded by mu_
  bool refuseWrites_ = false;           // guarded by mu_
  bool lateCounter_ = false;            // guarded by mu_
  int countReads_ = 0;                  // guarded by mu_
  int textReads_ = 0;                   // guarded by mu_
  std::vector<std::string> written_;    // guarded by mu_
};

// Opened once; every wait on it is bounded.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  [[nodiscard]] bool Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;  // guarded by mu_
};

// A handler that keeps what it was given.
class Recorder {
 public:
  pelkora::TextHandler Handler() {
    return [this](const std::string& text) {
      std::lock_guard<std::mutex> lock(mu_);
      texts_.push_back(text);
      changed_.notify_all();
    };
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mu_);
    return texts_;
  }
  // Waits (10 s at most) until `count` texts have come.
  [[nodiscard]] bool AwaitCount(std::size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, 10s, [&] { return texts_.size() >= count; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> texts_;  // guarded by mu_
};

}  // namespace clipboard::testing
