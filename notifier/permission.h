// SPDX-License-Identifier: Apache-2.0
// The system shows a notification only once the user has allowed the
// program to notify (macOS: a request added before the user has answered the
// permission question is dropped, not shown later). So posts wait for the
// answer to the program's permission request, and a refusal is told to the
// application, which says so in its menu.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace notifier {

class PermissionGate {
 public:
  // Posts held at most while the question shows; an older one beyond these
  // is dropped.
  static constexpr std::size_t kMaxHeld = 16;

  // Runs `post` on this thread when an answer has come, else holds it until
  // one does. A post pushed out of the full queue runs `dropped` instead, on
  // this thread.
  void Submit(std::function<void()> post, std::function<void()> dropped);

  // A permission request is on its way: later posts wait for its answer.
  void Ask();

  // The answer to the permission request: the held posts run in order on this
  // thread, also after a refusal (the system refuses each one itself, and a
  // user who allows the program later in System Settings sees the next ones).
  // A refusal, and only the first while refusals follow one another, calls the
  // refused handler.
  void Answer(bool granted);

  // Installs the handler of refusals, called on the thread that answers; when
  // the last answer was a refusal, it is called at once, on this thread.
  void OnRefused(std::function<void()> refused);

  // The last answer; nothing before the first.
  std::optional<bool> Answered() const;

 private:
  struct Held {
    std::function<void()> post;
    std::function<void()> dropped;
  };
  mutable std::mutex mu_;
  std::optional<bool> granted_;    // guarded by mu_
  std::deque<Held> held_;          // guarded by mu_
  std::function<void()> refused_;  // guarded by mu_
  bool refusalTold_ = false;       // guarded by mu_
};

}  // namespace notifier
