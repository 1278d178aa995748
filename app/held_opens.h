// SPDX-License-Identifier: Apache-2.0
// Tool pages that wait for the application's own service.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace app {

// Tool pages asked for from a notification while the application's own
// service is not ready: the press that launched the application arrives
// before the service has come up. They wait, on one thread for all, until the
// service is ready, and are then opened; one that waited `patience` in vain
// is dropped with a line on `err`.
class HeldOpens {
 public:
  // `ready` gives the URL to open (with our service's key) once the service
  // is ready, and nothing before.
  using Ready = std::function<std::optional<std::string>(std::string url)>;
  HeldOpens(std::function<void(const std::string&)> open, Ready ready, std::chrono::milliseconds patience,
            std::FILE* err);
  ~HeldOpens();
  HeldOpens(const HeldOpens&) = delete;
  HeldOpens& operator=(const HeldOpens&) = delete;

  // Opens `url` once the service is ready; returns at once.
  void Add(std::string url);

  // Drops what is held and ends the thread. Safe any number of times.
  void Stop();

 private:
  struct Held {
    std::string url;
    std::chrono::steady_clock::time_point deadline;
  };

  void Run();

  const std::function<void(const std::string&)> open_;
  const Ready ready_;
  const std::chrono::milliseconds patience_;
  std::FILE* const err_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Held> held_;  // guarded by mu_, oldest first
  bool stopping_ = false;  // guarded by mu_
  std::thread worker_;     // guarded by mu_; joined by Stop
};

}  // namespace app
