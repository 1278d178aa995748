// SPDX-License-Identifier: Apache-2.0
#include "notifier/permission.h"

#include <utility>

namespace notifier {

// Holds posts while the permission question is open and releases them once it is answered. Submit
// runs a post or queues it, Ask closes the gate again, and Answer records the result and empties
// the queue. Callbacks leave the lock's scope before they run, because mu_ is not recursive and a
// callback may call back in.
void PermissionGate::Submit(std::function<void()> post, std::function<void()> dropped) {
  std::function<void()> drop;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!granted_) {
      if (held_.size() == kMaxHeld) {
        drop = std::move(held_.front().dropped);
        held_.pop_front();
      }
      held_.push_back({std::move(post), std::move(dropped)});
      // A moved-from std::function may still hold something; clearing it keeps the held post from
      // also running below.
      post = nullptr;
    }
  }
  if (drop) drop();
  if (post) post();
}

void PermissionGate::Ask() {
  std::lock_guard<std::mutex> lock(mu_);
  granted_.reset();
}

void PermissionGate::Answer(bool granted) {
  std::deque<Held> release;
  std::function<void()> refused;
  {
    std::lock_guard<std::mutex> lock(mu_);
    granted_ = granted;
    release.swap(held_);
    if (!granted && !refusalTold_) {
      refusalTold_ = true;
      refused = refused_;
    }
    if (granted) refusalTold_ = false;
  }
  // No lock held: a post may submit again, a handler may call back in.
  if (refused) refused();
  for (Held& h : release) h.post();
}

void PermissionGate::OnRefused(std::function<void()> refused) {
  bool now = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    refused_ = refused;
    // An unanswered question is an empty optional, which does not equal false.
    now = granted_ == false;
    if (now) refusalTold_ = true;
  }
  if (now && refused) refused();
}

std::optional<bool> PermissionGate::Answered() const {
  std::lock_guard<std::mutex> lock(mu_);
  return granted_;
}

}  // namespace notifier
