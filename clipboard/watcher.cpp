// SPDX-License-Identifier: Apache-2.0
#include "clipboard/watcher.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "common/utf8.h"

namespace clipboard {
namespace {

using Duration = Clock::TimePoint::duration;

// t + d, held at the clock's end instead of overflowing (a period may be huge).
Clock::TimePoint addSaturated(Clock::TimePoint t, Duration d) {
  if (t.time_since_epoch().count() >= 0 && d >= Clock::TimePoint::max() - t) {
    return Clock::TimePoint::max();
  }
  return t + d;
}

class SystemSteadyClock final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  bool WaitUntil(const std::shared_ptr<StopSignal>& stop, TimePoint deadline) override {
    return stop->WaitUntil(deadline);
  }
  bool WaitForChange(const std::shared_ptr<StopSignal>& stop) override { return stop->WaitForChange(); }
};

}  // namespace

bool StopSignal::Fire() {
  std::lock_guard<std::mutex> lock(mu_);
  if (fired_) return false;
  fired_ = true;
  cv_.notify_all();
  return true;
}

bool StopSignal::Fired() const {
  std::lock_guard<std::mutex> lock(mu_);
  return fired_;
}

void StopSignal::NoteChange() {
  std::lock_guard<std::mutex> lock(mu_);
  changed_ = true;
  cv_.notify_all();
}

bool StopSignal::ChangeNoted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return changed_;
}

bool StopSignal::TakeChange() {
  std::lock_guard<std::mutex> lock(mu_);
  return std::exchange(changed_, false);
}

bool StopSignal::WaitForChange() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return fired_ || changed_; });
  return fired_;
}

bool StopSignal::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_until(lock, deadline, [this] { return fired_; });
}

bool StopSignal::WaitUntilReady(const std::function<bool()>& ready) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return fired_ || ready(); });
  return fired_;
}

void StopSignal::Wake() {
  std::lock_guard<std::mutex> lock(mu_);
  cv_.notify_all();
}

ChangeWatch ChangeListeners::Add(std::function<void()> listener) {
  std::uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    id = next_++;
    listeners_.emplace(id, std::move(listener));
  }
  // The deleter is what removes the listener: the watch holds no resource.
  return ChangeWatch(this, [id](ChangeListeners* self) {
    std::function<void()> gone;
    {
      std::lock_guard<std::mutex> lock(self->mu_);
      auto it = self->listeners_.find(id);
      if (it == self->listeners_.end()) return;
      gone = std::move(it->second);
      self->listeners_.erase(it);
    }
    // What the listener holds is released outside the lock.
  });
}

void ChangeListeners::Notify() {
  // Under the lock, so that a released watch's listener is never running
  // once the release returns. Listeners only note the call.
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& [id, listener] : listeners_) listener();
}

Clock& SteadyClock() {
  static SystemSteadyClock clock;
  return clock;
}

Clock::TimePoint NextTick(Clock::TimePoint due, std::chrono::nanoseconds period, Clock::TimePoint now) {
  const auto step = std::chrono::duration_cast<Duration>(period);
  const Clock::TimePoint next = addSaturated(due, step);
  if (now < next) return next;
  // Ticks fell due while the check ran: the latest of them is taken at once,
  // the others are dropped, and the ticks keep their grid.
  return next + ((now - next) / step) * step;
}

pelkora::Error CheckSettableText(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return pelkora::Error::Make("clipboard text contains a NUL character");
  }
  if (!pelkora::IsUtf8(text)) return pelkora::Error::Make("clipboard text is not valid UTF-8");
  return {};
}

Watcher::Watcher(Natives natives, Clock& clock)
    : natives_(std::move(natives)), clock_(clock), interval_(kDefaultInterval) {}

Watcher::~Watcher() {
  Stop();
  std::thread monitor;
  {
    std::lock_guard<std::mutex> lock(mu_);
    monitor = std::move(monitor_);
  }
  if (!monitor.joinable()) return;
  if (monitor.get_id() == std::this_thread::get_id()) {
    // Destroyed from inside the handler: a thread cannot join itself. It holds
    // its own reference to its stop signal, which has fired, and touches
    // nothing of this watcher after the handler returns, so it ends at its
    // next wait.
    monitor.detach();
  } else {
    monitor.join();
  }
}

std::optional<std::string> Watcher::readNative() {
  char* native = natives_.getClipboardText();
  if (native == nullptr) return std::nullopt;
  std::string text(native);  // up to the first NUL
  std::free(native);
  return text;
}

std::string Watcher::readText() { return readNative().value_or(std::string()); }

bool Watcher::rereadPending() {
  std::lock_guard<std::mutex> lock(nativeMu_);
  return withheld_.has_value();
}

pelkora::Result<std::string> Watcher::GetText() {
  std::lock_guard<std::mutex> lock(nativeMu_);
  return readText();
}

void Watcher::OnTextChange(pelkora::TextHandler handler) {
  pelkora::TextHandler previous;
  {
    std::lock_guard<std::mutex> lock(mu_);
    previous = std::exchange(handler_, std::move(handler));
  }
  // `previous` is destroyed here, outside the lock: what it holds is the
  // caller's business.
}

void Watcher::OnReadRefused(std::function<void(ReadRefusal)> handler) {
  std::lock_guard<std::mutex> lock(mu_);
  refusalHandler_ = std::move(handler);
}

void Watcher::SetInterval(std::chrono::nanoseconds interval) {
  if (interval <= std::chrono::nanoseconds::zero()) return;  // a ticker needs a positive period
  std::lock_guard<std::mutex> lock(mu_);
  interval_ = interval;
}

pelkora::Error Watcher::SetText(const std::string& text) {
  if (pelkora::Error err = CheckSettableText(text)) return err;
  std::lock_guard<std::mutex> lock(nativeMu_);
  if (pelkora::Error err = natives_.setClipboardText(text.c_str())) return err;
  // Our own copy is no news to our handler. Where the platform moves its
  // counter later (asynchronously), the text comparison catches it.
  lastCount_ = natives_.getChangeCount();
  if (!text.empty()) lastText_ = text;
  withheld_.reset();
  return {};
}

pelkora::Error Watcher::CopyThrough(const std::string& text, const std::function<pelkora::Error()>& copy) {
  {
    std::lock_guard<std::mutex> lock(nativeMu_);
    ++ownCopies_;
  }
  pelkora::Error err = copy();
  std::lock_guard<std::mutex> lock(nativeMu_);
  --ownCopies_;
  if (!err) {
    // The copy has ended, so the count has moved for it: whatever it reads
    // now is ours (a copy by someone else in between is taken for ours too).
    lastCount_ = natives_.getChangeCount();
    if (!text.empty()) lastText_ = text;
    withheld_.reset();
  }
  return err;
}

pelkora::Error Watcher::Start() {
  std::shared_ptr<StopSignal> stop;
  std::chrono::nanoseconds period;
  std::thread previous;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (running_) return pelkora::Error::Make("clipboard monitor already running");
    if (starting_) return pelkora::Error::Make("clipboard monitor is starting");
    if (monitor_.joinable() && monitor_.get_id() == std::this_thread::get_id()) {
      return pelkora::Error::Make("clipboard monitor cannot restart from its own handler");
    }
    running_ = true;
    starting_ = true;
    stop_ = std::make_shared<StopSignal>();
    stop = stop_;
    period = interval_;
    previous = std::move(monitor_);
  }
  // Two monitors never run at once: a stopped one finishes its last check
  // (handler included) before the next records its baseline.
  if (previous.joinable()) previous.join();
  ChangeWatch changes;
  {
    std::lock_guard<std::mutex> lock(nativeMu_);
    // Notices first: a change between them and the baseline costs one check
    // that finds nothing new, where the other order could miss it for good.
    if (natives_.watchChanges) {
      changes = natives_.watchChanges([weak = std::weak_ptr<StopSignal>(stop)] {
        // Harmless once this run is over: its signal is gone or stopped.
        if (std::shared_ptr<StopSignal> signal = weak.lock()) signal->NoteChange();
      });
    }
    // The text before the counter. Where reading may ask the user, the
    // counter alone is the baseline: reading at every launch would ask at
    // every launch, for a text that is never reported anyway.
    const bool mayAsk = natives_.readsMayAsk && natives_.readsMayAsk();
    lastText_ = mayAsk ? std::string() : readText();
    lastCount_ = natives_.getChangeCount();
    withheld_.reset();
  }
  std::lock_guard<std::mutex> lock(mu_);
  monitor_ = std::thread(&Watcher::monitor, this, std::move(stop), period, std::move(changes));
  starting_ = false;
  return {};
}

void Watcher::Stop() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!running_) return;
  running_ = false;
  stop_->Fire();  // under mu_ with running_: each run's signal fires once
}

void Watcher::monitor(std::shared_ptr<StopSignal> stop, std::chrono::nanoseconds period, ChangeWatch changes) {
  // Only locals from here on, except in checkChange: see ~Watcher. `changes`
  // keeps the notices coming until the thread ends.
  Clock& clock = clock_;
  const bool noticed = changes != nullptr;
  Clock::TimePoint due = addSaturated(clock.Now(), std::chrono::duration_cast<Duration>(period));
  for (;;) {
    // While nothing can have changed there is nothing to check: no wakeups
    // at all. A held-back change keeps the ticks going. Once the signal has fired
    // the watcher may be gone (destroyed by its handler): not asked then.
    if (noticed && !stop->ChangeNoted() && (stop->Fired() || !rereadPending())) {
      if (clock.WaitForChange(stop)) return;
    }
    // A change heard is checked as soon as a burst of copies has settled,
    // not at the grid's next tick; so is one heard during the last check.
    if (noticed && stop->ChangeNoted()) due = addSaturated(clock.Now(), std::min<Duration>(kNoticeSettle, period));
    if (clock.WaitUntil(stop, due)) return;
    // Taken before the counter is read: a change after the read is noted anew.
    stop->TakeChange();
    checkChange();
    due = NextTick(due, period, clock.Now());
  }
}

void Watcher::checkChange() {
  std::string text;
  std::optional<ReadRefusal> refusal;
  {
    std::lock_guard<std::mutex> lock(nativeMu_);
    // A copy of ours is under way: its change is taken as seen when it ends.
    if (ownCopies_ > 0) return;
    const std::int64_t count = natives_.getChangeCount();
    const Clock::TimePoint now = clock_.Now();
    if (count == lastCount_) {
      // Idle: the text is not read, unless this change was held back and
      // its next look is due.
      if (!withheld_ || withheld_->count != count || now < withheld_->next) return;
    } else {
      lastCount_ = count;
      withheld_.reset();
    }
    const bool again = withheld_.has_value();
    withheld_.reset();
    const std::optional<std::string> read = readNative();
    if (!read && natives_.readsMayAsk && natives_.readsMayAsk() && natives_.offersText && natives_.offersText() &&
        natives_.getChangeCount() == count) {
      // Held back while the system asks the user. Read once more a little
      // later, for a copy the user allows meanwhile; a second read that gets
      // nothing ends it: each read may ask anew.
      if (!again) withheld_ = Withheld{count, now + kWithheldRetryWait};
      refusal = again ? ReadRefusal::kGivenUp : ReadRefusal::kHeldBack;
    } else {
      text = read.value_or(std::string());
      if (text.empty() || text == lastText_) return;
      lastText_ = text;
    }
  }
  if (refusal) {
    std::function<void(ReadRefusal)> told;
    {
      std::lock_guard<std::mutex> lock(mu_);
      told = refusalHandler_;
    }
    // No lock is held, as for the text handler.
    if (told) told(*refusal);
    return;
  }
  pelkora::TextHandler handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    handler = handler_;
  }
  // No lock is held: the handler may call Stop, OnTextChange or anything else.
  if (handler) handler(text);
}

}  // namespace clipboard
