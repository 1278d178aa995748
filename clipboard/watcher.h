// SPDX-License-Identifier: Apache-2.0
// The clipboard watcher, written once over the native functions that each
// platform supplies. It compares the clipboard's change counter at each check
// and reads the text only when the counter has moved; the
// text present when watching starts is the baseline and is never reported
// (where reading may ask the user, the counter alone is the baseline).
// Where the platform says when its counter moves, the watcher sleeps between
// changes and checks kNoticeSettle after one; elsewhere (macOS, whose
// pasteboard tells no one) it reads the counter at every tick.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "clipboard/clipboard.h"
#include "common/error.h"
#include "common/text_handler.h"

namespace clipboard {

// How long after a change notice the watcher checks: long enough for a burst
// of copies (a program that puts several forms in turn) to end, so that one
// check reads the last, and short enough that the copy shows at once.
inline constexpr std::chrono::milliseconds kNoticeSettle{30};

// A registration for change notices; in force while held. May be released
// after the Natives that made it are gone.
using ChangeWatch = std::shared_ptr<void>;

// The platform's clipboard, as the watcher calls it. Every call of one watcher
// is made under one lock, so a platform whose clipboard is not thread-safe sees
// one call at a time.
struct Natives {
  // The clipboard's change counter. Any difference from the last value read,
  // a smaller one too, means that the content changed. Called once per
  // checked tick: it must be cheap.
  std::function<std::int64_t()> getChangeCount;
  // The clipboard's plain text as a NUL-terminated UTF-8 copy made with
  // malloc, which the caller frees; null when there is no text. Content that
  // its owner marked as concealed (a password manager's copy) is no text: it
  // is never read.
  std::function<char*()> getClipboardText;
  // Replaces the clipboard's whole content with one plain text.
  std::function<pelkora::Error(const char* text)> setClipboardText;
  // Optional. Registers `changed`, to be called from any thread after every
  // move of the change counter (a call without a move is harmless), until the
  // returned watch is released; null when notices cannot be given. `changed`
  // only notes the call and never blocks. Without notices the watcher reads
  // the counter at every tick.
  std::function<ChangeWatch(std::function<void()> changed)> watchChanges;
  // Optional, where the system may ask the user before a program reads the
  // clipboard (macOS 15.4 and later, unless the user chose to always allow or
  // never allow): whether a read may ask now. A read that asks gets no text
  // while the question shows. Cheap and asks nothing: called at every check.
  std::function<bool()> readsMayAsk = nullptr;
  // Optional, with readsMayAsk: whether the content offers plain text, found
  // without reading it (asks nothing). A read that got no text from content
  // that offers some was held back by the question.
  std::function<bool()> offersText = nullptr;
};

// Where reads may ask the user, a change whose read was held back is read
// again once, at the first tick kWithheldRetryWait after that read, so that
// a copy the user allows while the question shows is not lost; and never
// again. The system may ask at every read, so each read of a change may be a
// question: two at most. The handler of held-back reads hears of the first
// (kHeldBack) and of a second that came back with nothing too (kGivenUp).
inline constexpr std::chrono::milliseconds kWithheldRetryWait{4000};

// The listeners of one platform counter: the platform makes its Natives'
// watchChanges from Add and calls Notify after each move.
class ChangeListeners {
 public:
  // Calls `listener` at every Notify until the returned watch is released.
  // The watch must not outlive this object.
  ChangeWatch Add(std::function<void()> listener);
  // Calls every listener on this thread. Once a watch has been released, its
  // listener is neither running nor called again.
  void Notify();

 private:
  std::mutex mu_;
  std::map<std::uint64_t, std::function<void()>> listeners_;  // guarded by mu_
  std::uint64_t next_ = 0;                                    // guarded by mu_
};

// A one-shot event that a monitor waits on together with its ticker. Once
// fired it stays fired and every wait on it ends at once. It also carries the
// note that the clipboard may have changed, which wakes an idle monitor.
class StopSignal {
 public:
  // Fires the signal. True for the one call that fired it.
  bool Fire();
  bool Fired() const;

  // Notes that the clipboard may have changed and wakes WaitForChange. Any
  // thread; holds the signal's lock only briefly.
  void NoteChange();
  // Whether a change was noted since the last TakeChange.
  bool ChangeNoted() const;
  // Clears the note; true when there was one.
  bool TakeChange();

  // Waits until the signal fires or the steady clock reaches `deadline`.
  // True when it fired; a fired signal wins over a deadline that has passed.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);
  // Waits, with no deadline, until the signal fires or a change is noted
  // (at once when one is noted already). True when it fired.
  bool WaitForChange();

  // For clocks other than the steady clock: waits until the signal fires or
  // `ready()` holds. `ready` is tested under the signal's lock, first and
  // again after every Wake(). True when the signal fired.
  bool WaitUntilReady(const std::function<bool()>& ready);
  // Makes waiters in WaitUntilReady test `ready` again.
  void Wake();

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false;    // guarded by mu_
  bool changed_ = false;  // guarded by mu_
};

// The time a monitor ticks by. The steady clock in production; tests move a
// clock of their own by hand so that they never wait for real periods.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // Waits until Now() reaches `deadline` or `stop` fires; true when it fired.
  virtual bool WaitUntil(const std::shared_ptr<StopSignal>& stop, TimePoint deadline) = 0;
  // Waits, with no deadline, until `stop` fires or a change is noted on it;
  // true when it fired.
  virtual bool WaitForChange(const std::shared_ptr<StopSignal>& stop) = 0;
};

// The process's steady clock.
Clock& SteadyClock();

// The ticker's rule: given the tick that was just taken (`due`) and the time
// its check ended (`now`), the time of the next tick. Ticks fall every `period`
// after the first; those that fell due while the check ran are not queued: one
// is taken at once (its time is not after `now`) and the rest are dropped.
Clock::TimePoint NextTick(Clock::TimePoint due, std::chrono::nanoseconds period, Clock::TimePoint now);

// Whether `text` can be put on the clipboard: an error for a text with a NUL
// character (the native side takes NUL-terminated text and would cut it) or
// one that is not valid UTF-8 (the clipboard holds UTF-8 text).
pelkora::Error CheckSettableText(std::string_view text);

class Watcher : public Clipboard {
 public:
  static constexpr std::chrono::nanoseconds kDefaultInterval = std::chrono::milliseconds(500);

  // `clock` must outlive the watcher and its monitor thread.
  explicit Watcher(Natives natives, Clock& clock = SteadyClock());
  // Stops watching and waits for the monitor thread to end, so the handler is
  // never called afterwards. Destroying the watcher from inside its own
  // handler is allowed: that thread is then left to end on its own.
  ~Watcher() override;
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Never fails: no text, an image or concealed content read as empty text.
  pelkora::Result<std::string> GetText() override;
  void OnTextChange(pelkora::TextHandler handler) override;
  // Takes effect at the next Start. A non-positive period is ignored.
  void SetInterval(std::chrono::nanoseconds interval) override;
  // Fails for a text that CheckSettableText refuses, leaving the clipboard
  // alone, and when the platform fails to take the text. The text written is
  // then the last one seen, so the monitor does not report it.
  pelkora::Error SetText(const std::string& text) override;
  // Records the baseline and starts the monitor thread. Fails when already
  // running. After Stop it starts afresh, with a new stop signal and a new
  // baseline, once the previous monitor thread has finished its last check;
  // from inside the handler, where that thread is the caller, it fails.
  // Change notices, where the platform gives them, are registered for before
  // the baseline is read and held until the monitor thread ends.
  pelkora::Error Start() override;
  void Stop() override;
  // Runs `copy`, which puts `text` on the clipboard through another process
  // of ours (pbcopy), with the monitor reading nothing meanwhile; once it
  // succeeded, the change count is taken as seen and the text is not read.
  // Returns what `copy` returned.
  pelkora::Error CopyThrough(const std::string& text, const std::function<pelkora::Error()>& copy) override;
  bool HidesOwnCopies() const override { return true; }
  void OnReadRefused(std::function<void(ReadRefusal)> handler) override;

 private:
  // Reads the text through the natives (nothing: no text); requires nativeMu_.
  std::optional<std::string> readNative();
  // The same, no text read as empty; requires nativeMu_.
  std::string readText();
  // Whether a held-back change waits to be read again.
  bool rereadPending();
  void monitor(std::shared_ptr<StopSignal> stop, std::chrono::nanoseconds period, ChangeWatch changes);
  void checkChange();

  const Natives natives_;
  Clock& clock_;

  std::mutex mu_;
  pelkora::TextHandler handler_;                     // guarded by mu_
  std::function<void(ReadRefusal)> refusalHandler_;  // guarded by mu_
  std::chrono::nanoseconds interval_;                // guarded by mu_
  bool running_ = false;                             // guarded by mu_
  bool starting_ = false;                            // guarded by mu_: a Start is between its two locked steps
  std::shared_ptr<StopSignal> stop_;                 // guarded by mu_; the current run's signal
  std::thread monitor_;                              // guarded by mu_

  // Taken around every native call; also guards what the last check saw.
  // Never held together with mu_, and never while the handler runs.
  std::mutex nativeMu_;
  std::string lastText_;        // guarded by nativeMu_
  std::int64_t lastCount_ = 0;  // guarded by nativeMu_
  int ownCopies_ = 0;           // guarded by nativeMu_: copies of ours under way
  // A change whose read was held back by the system's question.
  struct Withheld {
    std::int64_t count = 0;
    Clock::TimePoint next;  // the one read again is not before this
  };
  std::optional<Withheld> withheld_;  // guarded by nativeMu_
};

}  // namespace clipboard
