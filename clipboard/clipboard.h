// SPDX-License-Identifier: Apache-2.0
// The clipboard watcher: checks the system clipboard's change counter soon
// after each change notice (or, where there are none, on a fixed grid of
// ticks) and hands each new, non-empty text to one handler. The
// text present when watching starts is the baseline and is never reported.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/error.h"
#include "common/text_handler.h"

namespace clipboard {

// What became of a read that the system held back while it asked the user
// (macOS 15.4 and later).
enum class ReadRefusal {
  kHeldBack,  // a read came back with nothing while the system asked
  kGivenUp,   // the one read again of that change came back with nothing too
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // The clipboard's current plain text; empty text when there is none.
  virtual pelkora::Result<std::string> GetText() = 0;
  // Installs the handler, replacing any earlier one; an empty one silences reports.
  virtual void OnTextChange(pelkora::TextHandler handler) = 0;
  // Sets the period of the ticks, used from the next Start. A non-positive period is refused.
  virtual void SetInterval(std::chrono::nanoseconds interval) = 0;
  // Replaces the clipboard's content with `text`; not reported back to the handler.
  virtual pelkora::Error SetText(const std::string& text) = 0;
  // Begins watching on a thread of its own. Fails when already running.
  virtual pelkora::Error Start() = 0;
  // Ends watching without waiting for the monitor thread. No effect when not running.
  virtual void Stop() = 0;
  // Runs `copy`, which puts `text` on the clipboard by another way than
  // SetText (another process of ours, such as pbcopy), so that the watcher
  // neither reads nor reports that copy where it can (HidesOwnCopies).
  // Returns what `copy` returned.
  virtual pelkora::Error CopyThrough(const std::string& text, const std::function<pelkora::Error()>& copy) {
    (void)text;
    return copy();
  }
  // Whether a copy made through CopyThrough never reaches the handler.
  virtual bool HidesOwnCopies() const { return false; }
  // Installs the handler of held-back reads, replacing any earlier one; it
  // is called on the watcher's thread, with no lock held. Platforms that
  // never ask the user never call it.
  virtual void OnReadRefused(std::function<void(ReadRefusal)> handler) { (void)handler; }
};

// A watcher of the system clipboard, with a tick every 500 ms.
std::unique_ptr<Clipboard> New();

}  // namespace clipboard
