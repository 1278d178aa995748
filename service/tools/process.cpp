// SPDX-License-Identifier: Apache-2.0
#include "service/tools/process.h"

#include "common/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace service::tools {
namespace {

using pelkora::ErrnoText;
using pelkora::Error;

// Whether the child is still ours to wait for. Someone else's wait (a
// SIGCHLD set to SIG_IGN, a waitpid(-1)) may have reaped it, and then its
// pid may already belong to an unrelated process.
bool Unreaped(pid_t pid) {
  siginfo_t info{};
  int rc;
  do {
    rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc < 0 && errno == EINTR);
  return rc == 0;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

pelkora::Result<ToolProcess> ToolProcess::Start(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return Error::Make("no program to start");

  // Both ends close-on-exec: no other child, started by any thread, keeps a
  // copy that would hold the pipe open past this run.
  int fds[2];
  if (!pelkora::MakeCloexecPipe(fds)) return Error::Make("cannot make a pipe: " + ErrnoText(errno));
  // Only our end is non-blocking: the tool itself writes to an ordinary
  // pipe and simply waits while the reader is behind.
  const int flags = fcntl(fds[0], F_GETFL);
  if (flags < 0 || fcntl(fds[0], F_SETFL, flags | O_NONBLOCK) < 0) {
    const int err = errno;
    close(fds[0]);
    close(fds[1]);
    return Error::Make("cannot set up the pipe: " + ErrnoText(err));
  }

  pelkora::SpawnRequest r;
  r.argv = argv;
  r.searchPath = true;
  r.out = pelkora::ChildStream::From(fds[1]);
  r.err = pelkora::ChildStream::From(fds[1]);
  // A group of its own, so that Kill() reaches whatever the tool starts.
  r.ownGroup = true;
  // An ignored SIGPIPE or SIGINT of ours would otherwise pass to the tool.
  r.defaultAllSignals = true;
  pelkora::Result<pid_t> pid = pelkora::Spawn(r);
  close(fds[1]);
  if (!pid) {
    close(fds[0]);
    return pid.error();
  }
  return ToolProcess(pid.value(), fds[0]);
}

ToolProcess::ToolProcess(ToolProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), fd_(std::exchange(other.fd_, -1)), status_(std::move(other.status_)) {}

ToolProcess& ToolProcess::operator=(ToolProcess&& other) noexcept {
  if (this != &other) {
    Kill();
    CloseFd(fd_);
    pid_ = std::exchange(other.pid_, -1);
    fd_ = std::exchange(other.fd_, -1);
    status_ = std::move(other.status_);
  }
  return *this;
}

ToolProcess::~ToolProcess() {
  Kill();
  CloseFd(fd_);
}

ToolProcess::Output ToolProcess::ReleaseOutput() { return std::exchange(fd_, -1); }

// The group is signalled only while the child is unreaped (running or a
// zombie): until then its pid, and so the group's id, cannot be handed to
// another process. That is also why Poll() signals the group before it
// reaps: whatever the tool left running in its group goes with it, rather
// than holding the pipe open.
void ToolProcess::Kill() {
  if (pid_ <= 0 || status_) return;
  if (!Unreaped(pid_)) {
    status_ = -1;  // the status is lost
    return;
  }
  kill(-pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  status_ = status;
}

std::optional<int> ToolProcess::Poll() {
  if (pid_ <= 0 || status_) return status_;
  siginfo_t info{};
  int rc;
  do {
    rc = waitid(P_PID, static_cast<id_t>(pid_), &info, pelkora::kWatchEndFlags | WNOHANG);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    status_ = -1;  // reaped by someone else (SIGCHLD ignored?): the status is lost
    return status_;
  }
  // Still running, or stopped (a stop is reported too, and is not an end).
  if (info.si_pid == 0 || !pelkora::ReportsEnd(info)) return std::nullopt;
  Kill();  // the leader is a zombie: its group id is still ours to signal
  return status_;
}

}  // namespace service::tools
