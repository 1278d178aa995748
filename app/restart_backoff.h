// SPDX-License-Identifier: Apache-2.0
// The pauses between restarts of the bundled service: the first one after a
// failure, doubling with every failure in a row up to a ceiling, and the
// first one again once a run lasted long enough to count as healthy.
#pragma once

#include <algorithm>
#include <chrono>

namespace app {

class RestartBackoff {
 public:
  RestartBackoff(std::chrono::milliseconds first, std::chrono::milliseconds max, std::chrono::milliseconds healthy)
      : first_(first), max_(max), healthy_(healthy), next_(first) {}

  // The pause before the next start, after a run of `ran` (zero when the
  // start itself failed).
  std::chrono::milliseconds AfterRun(std::chrono::steady_clock::duration ran) {
    if (ran >= healthy_) next_ = first_;
    const std::chrono::milliseconds pause = next_;
    next_ = std::min(next_ * 2, max_);
    return pause;
  }

 private:
  const std::chrono::milliseconds first_;
  const std::chrono::milliseconds max_;
  const std::chrono::milliseconds healthy_;
  std::chrono::milliseconds next_;
};

}  // namespace app
