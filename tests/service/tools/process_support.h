// SPDX-License-Identifier: Apache-2.0
// Reading a tool's output in the process tests.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "service/tools/process.h"

namespace service::tools::testing {

// Reads the non-blocking pipe until `stop` says so, EOF, or the time is up.
// Returns whether EOF was seen.
template <typename Stop>
bool ReadUntil(int fd, std::string& out, Stop stop, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  while (!stop(out)) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 100);
  }
  return false;
}

inline bool ReadToEof(int fd, std::string& out) {
  return ReadUntil(fd, out, [](const std::string&) { return false; });
}

// The wait status once the child has ended on its own, or nullopt.
inline std::optional<int> WaitExit(ToolProcess& p, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto status = p.Poll()) return status;
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace service::tools::testing
