// SPDX-License-Identifier: Apache-2.0
// A tool run as a child process: an argument vector (never a shell), its own
// process group, stdout and stderr merged into one non-blocking pipe. The
// owner reads the pipe (for example through an event loop) and ends the run
// with Kill(), which signals the whole group and reaps the child.
//
// On Windows the group is a job object that ends every process in it when
// it is closed, the argument vector becomes one command line quoted by the
// system's own parsing rules (common/command_line.h), and the pipe is a
// named pipe's reading end opened for overlapped I/O (so that an event loop
// can wait on it); its writing end is the only handle the child inherits.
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

#if defined(_WIN32)
  using Output = void*;  // a HANDLE; nullptr when there is none
  static constexpr Output kNoOutput = nullptr;
#else
  using Output = int;
  static constexpr Output kNoOutput = -1;
#endif
  // The read end of the output pipe, O_NONBLOCK and close-on-exec (on
  // Windows: overlapped, not inheritable). Owned by this object; kNoOutput
  // after ReleaseOutput().
  Output OutputFd() const { return fd_; }
  // Hands the pipe's ownership to the caller (e.g. an asio descriptor).
  Output ReleaseOutput();

  // SIGKILL to the whole group, then waits for the child. Idempotent.
  // (Windows: the job is ended and closed.)
  void Kill();
  // Reaps the child if it has exited, without blocking; whatever is left
  // in its group is killed first. The wait status once known; -1 when
  // someone else reaped the child and its status is lost. (Windows: its
  // exit code.)
  std::optional<int> Poll();
  pid_t Pid() const { return pid_; }

 private:
#if defined(_WIN32)
  ToolProcess(pid_t pid, Output fd, void* process, void* job) : pid_(pid), fd_(fd), process_(process), job_(job) {}
#else
  ToolProcess(pid_t pid, Output fd) : pid_(pid), fd_(fd) {}
#endif
  pid_t pid_ = -1;
  Output fd_ = kNoOutput;
  std::optional<int> status_;
#if defined(_WIN32)
  void* process_ = nullptr;  // the child's process handle
  void* job_ = nullptr;      // its job: closing it ends the child and all it started
#endif
};

}  // namespace service::tools
