// SPDX-License-Identifier: Apache-2.0
// A tool run as a child process: an argument vector (never a shell), its own
// process group, stdout and stderr merged into one non-blocking pipe. The
// owner reads the pipe (for example through an event loop) and ends the run
// with Kill(), which signals the whole group and reaps the child.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace service::tools {

class ToolProcess {
 public:
  // Starts argv[0] (an absolute path, or a name looked up on PATH) with
  // argv. stdin is /dev/null; no descriptor other than 0-2 is inherited; the
  // signal mask and dispositions are reset.
  static pelkora::Result<ToolProcess> Start(const std::vector<std::string>& argv);

  ToolProcess(ToolProcess&&) noexcept;
  ToolProcess& operator=(ToolProcess&&) noexcept;
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;
  // Kills and reaps, if still running.
  ~ToolProcess();

  // The read end of the output pipe, O_NONBLOCK and close-on-exec. Owned by
  // this object; -1 after ReleaseOutput().
  int OutputFd() const { return fd_; }
  // Hands the pipe's ownership to the caller (e.g. an asio descriptor).
  int ReleaseOutput();

  // SIGKILL to the whole group, then waits for the child. Idempotent.
  void Kill();
  // Reaps the child if it has exited, without blocking; whatever is left
  // in its group is killed first. The wait status once known; -1 when
  // someone else reaped the child and its status is lost.
  std::optional<int> Poll();
  pid_t Pid() const { return pid_; }

 private:
  ToolProcess(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
  pid_t pid_ = -1;
  int fd_ = -1;
  std::optional<int> status_;
};

}  // namespace service::tools
