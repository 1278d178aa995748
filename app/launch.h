// SPDX-License-Identifier: Apache-2.0
// Starting system tools: always with an argument vector, found through PATH,
// never through a shell. Children get default signal handling and no
// descriptors of ours beyond their three standard streams.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.h"

namespace app {

// Runs argv[0] (looked up in PATH) with `argv`, writes exactly `input` to its
// standard input and closes it, then waits for it to end. Its standard output
// and error go to /dev/null. An error when it cannot be started, when it stops
// reading its input early, or when it ends other than with exit status 0.
pelkora::Error RunAndWait(const std::vector<std::string>& argv, std::string_view input = {});

// Starts programs that run on their own (a URL opener may live as long as the
// browser it started). Their standard streams are /dev/null and nobody waits
// for them; a background sweeper collects each one once it has ended, so no
// zombie outlives its program by more than about a second.
class Launcher {
 public:
  Launcher() = default;
  // Stops the sweeper. Children still running are left to the system.
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // Starts argv[0] (looked up in PATH) and returns its process id at once.
  pelkora::Result<pid_t> Start(const std::vector<std::string>& argv);

 private:
  void Sweep();

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<pid_t> running_;  // guarded by mu_: started, not yet collected
  bool stopping_ = false;       // guarded by mu_
  std::thread sweeper_;         // started with the first child; joined by the destructor
};

}  // namespace app
