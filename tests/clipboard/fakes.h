// SPDX-License-Identifier: Apache-2.0
// Test doubles for the watcher's seams: a clock moved by hand, a scripted
// clipboard behind the three native functions, and a handler that records.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clipboard/watcher.h"

namespace clipboard::testing {

using namespace std::chrono_literals;

// A clock that stands still until Advance. It also shows what the monitor is
// doing: waiting (for which deadline, or for a change) or not.
class FakeClock final : public Clock {
 public:
  TimePoint Now() override { return now_.load(); }

  bool WaitUntil(const std::shared_ptr<StopSignal>& stop, TimePoint deadline) override {
    enter(stop, deadline, false);
    // Reads no lock of this clock: AwaitIdle asks the signal under mu_.
    const bool fired = stop->WaitUntilReady([&] { return now_.load() >= deadline; });
    return leave(fired);
  }

  bool WaitForChange(const std::shared_ptr<StopSignal>& stop) override {
    enter(stop, TimePoint::max(), true);
    return leave(stop->WaitForChange());
  }

  // Moves time on, without waiting for what it sets off.
  void Advance(std::chrono::nanoseconds by) {
    std::shared_ptr<StopSignal> waiter;
    {
      std::lock_guard<std::mutex> lock(mu_);
      now_.store(now_.load() + std::chrono::duration_cast<TimePoint::duration>(by));
      waiter = waiter_;
    }
    if (waiter) waiter->Wake();
  }

  // Waits until a monitor waits for a deadline still ahead, or for a change
  // when none is noted: until everything that the last Advance or change set
  // off has run. False after 10 s.
  [[nodiscard]] bool AwaitIdle() {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, 10s, [&] {
      if (waiter_ == nullptr) return false;
      return forChange_ ? !waiter_->ChangeNoted() : deadline_ > now_.load();
    });
  }

  // Everything set off so far done, then one period on, and everything that
  // set off done.
  [[nodiscard]] bool Tick(std::chrono::nanoseconds period) {
    if (!AwaitIdle()) return false;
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
  // Whether the monitor waits for a change, with no deadline.
  bool WaitingForChange() {
    std::lock_guard<std::mutex> lock(mu_);
    return waiter_ != nullptr && forChange_;
  }
  std::chrono::nanoseconds Elapsed() { return now_.load() - TimePoint(); }

 private:
  void enter(const std::shared_ptr<StopSignal>& stop, TimePoint deadline, bool forChange) {
    std::lock_guard<std::mutex> lock(mu_);
    waiter_ = stop;
    deadline_ = deadline;
    forChange_ = forChange;
    changed_.notify_all();
  }
  bool leave(bool fired) {
    std::lock_guard<std::mutex> lock(mu_);
    waiter_.reset();
    forChange_ = false;
    if (fired) ++stops_;
    changed_.notify_all();
    return fired;
  }

  std::mutex mu_;
  std::condition_variable changed_;
  // Written under mu_; atomic so that a waiter tests it without mu_, which
  // is taken before a signal's lock and never after it.
  std::atomic<TimePoint> now_{};
  std::shared_ptr<StopSignal> waiter_;  // guarded by mu_
  TimePoint deadline_{};                // guarded by mu_
  bool forChange_ = false;              // guarded by mu_
  int stops_ = 0;                       // guarded by mu_
};

// Whether a scripted clipboard tells of its changes.
enum class Notices { kNone, kGiven, kRefused };

// A clipboard scripted by the test: each copy moves the counter and, with
// notices, tells the watcher so.
class FakePasteboard {
 public:
  Natives natives(Notices notices = Notices::kNone) {
    return Natives{[this] {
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
                     bool moved = false;
                     {
                       std::lock_guard<std::mutex> lock(mu_);
                       if (refuseWrites_) return pelkora::Error::Make("refused");
                       moved = !lateCounter_;
                       if (moved) ++count_;
                       text_ = std::string(text);
                       written_.emplace_back(text);
                     }
                     if (moved) listeners_->Notify();
                     return {};
                   },
                   notices == Notices::kNone ? std::function<ChangeWatch(std::function<void()>)>()
                                             : [this, notices](std::function<void()> changed) -> ChangeWatch {
                     if (notices == Notices::kRefused) return nullptr;
                     {
                       std::lock_guard<std::mutex> lock(mu_);
                       lastListener_ = changed;
                     }
                     // The watch keeps the listeners alive: a monitor thread left to
                     // end on its own may release it after this clipboard is gone.
                     using Held = std::pair<std::shared_ptr<ChangeListeners>, ChangeWatch>;
                     return std::make_shared<Held>(listeners_, listeners_->Add(std::move(changed)));
                   }};
  }

  void Copy(std::string text) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++count_;
      text_ = std::move(text);
    }
    listeners_->Notify();
  }
  // Content that is not text: an image, or what a password manager marked.
  void CopyNonText() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++count_;
      text_.reset();
    }
    listeners_->Notify();
  }
  void SetCount(std::int64_t count) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      count_ = count;
    }
    listeners_->Notify();
  }
  // Writes leave the counter alone until BumpCount, as on a platform that
  // learns of its own copies asynchronously.
  void CountWritesLate() {
    std::lock_guard<std::mutex> lock(mu_);
    lateCounter_ = true;
  }
  void BumpCount() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++count_;
    }
    listeners_->Notify();
  }
  // The last listener that a watcher registered, to be called when the test
  // pleases: a platform may call one late.
  std::function<void()> LastListener() {
    std::lock_guard<std::mutex> lock(mu_);
    return lastListener_;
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
  std::function<void()> lastListener_;  // guarded by mu_
  const std::shared_ptr<ChangeListeners> listeners_ = std::make_shared<ChangeListeners>();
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
