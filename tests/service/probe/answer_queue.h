// SPDX-License-Identifier: Apache-2.0
// A scripted network's clock and the answers it has yet to deliver, for the
// tests' transports: time passes only in Wait, straight to the next answer
// or to the deadline.
#pragma once

#include <algorithm>
#include <map>
#include <vector>

#include "service/probe/probe.h"

namespace service::probe::testing {

class AnswerQueue {
 public:
  Clock::time_point Now() const { return now_; }

  // `answer` arrives `after` from now.
  void Add(Clock::duration after, const Answer& answer) { queue_.insert({now_ + after, answer}); }

  // Every answer due by the next one's time, or none by `until`.
  std::vector<Answer> Wait(Clock::time_point until) {
    std::vector<Answer> out;
    if (queue_.empty() || queue_.begin()->first > until) {
      now_ = std::max(now_, until);
      return out;
    }
    now_ = std::max(now_, queue_.begin()->first);
    while (!queue_.empty() && queue_.begin()->first <= now_) {
      out.push_back(queue_.begin()->second);
      queue_.erase(queue_.begin());
    }
    return out;
  }

 private:
  Clock::time_point now_{};
  std::multimap<Clock::time_point, Answer> queue_;
};

}  // namespace service::probe::testing
