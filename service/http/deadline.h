// SPDX-License-Identifier: Apache-2.0
// A connection's deadline: the time by which its current read or write must
// be done. Moving it touches no timer: the session's watchdog looks at it at
// least once a second and closes the connection once it has passed, so a
// request costs no timer operations at all.
#pragma once

#include <chrono>

namespace service::http {

struct Deadline {
  using Clock = std::chrono::steady_clock;
  Clock::time_point at = Clock::time_point::max();

  void Set(std::chrono::seconds d) { at = Clock::now() + d; }
  void Clear() { at = Clock::time_point::max(); }
};

}  // namespace service::http
