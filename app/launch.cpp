// SPDX-License-Identifier: Apache-2.0
#include "app/launch.h"

#include "common/spawn.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace app {
namespace {

using pelkora::Error;
using pelkora::ErrnoText;
using pelkora::Result;

// Starts argv[0] through PATH. Standard input is `stdinFd`, or /dev/null when
// it is negative; standard output and error are /dev/null. The child starts
// with no blocked signals and with SIGPIPE at its default.
Result<pid_t> Spawn(const std::vector<std::string>& argv, int stdinFd) {
  pelkora::SpawnRequest r;
  r.argv = argv;
  r.searchPath = true;
  if (stdinFd >= 0) r.in = pelkora::ChildStream::From(stdinFd);
  r.defaultSignals = {SIGPIPE};
  return pelkora::Spawn(r);
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// Writes all of `data`. A reader that has gone away gives an error, not a
// SIGPIPE: the signal is blocked on this thread for the write, and one that
// the write raised is taken off again before the mask is restored.
Error WriteAll(int fd, std::string_view data) {
  sigset_t pipeSet, old, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);

  Error err;
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = Error::Make("writing to the child: " + ErrnoText(errno));
      break;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }

  if (!wasPending) {
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) {
      int sig = 0;
      sigwait(&pipeSet, &sig);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return err;
}

}  // namespace

Error RunAndWait(const std::vector<std::string>& argv, std::string_view input) {
  int fds[2];
  if (!pelkora::MakeCloexecPipe(fds)) return Error::Make("cannot make a pipe: " + ErrnoText(errno));
  Result<pid_t> pid = Spawn(argv, fds[0]);
  close(fds[0]);
  if (!pid) {
    close(fds[1]);
    return pid.error();
  }
  Error writeErr = WriteAll(fds[1], input);
  close(fds[1]);
  int status = WaitFor(pid.value());
  if (writeErr) return writeErr;
  if (status < 0) return Error::Make("lost track of " + argv[0]);
  if (!WIFEXITED(status)) return Error::Make(argv[0] + " was ended by a signal");
  if (WEXITSTATUS(status) != 0) {
    return Error::Make(argv[0] + " exited with status " + std::to_string(WEXITSTATUS(status)));
  }
  return Error();
}

Launcher::~Launcher() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (sweeper_.joinable()) sweeper_.join();
}

Result<pid_t> Launcher::Start(const std::vector<std::string>& argv) {
  Result<pid_t> pid = Spawn(argv, -1);
  if (!pid) return pid;
  {
    std::lock_guard<std::mutex> lock(mu_);
    running_.push_back(pid.value());
    if (!sweeper_.joinable()) sweeper_ = std::thread([this] { Sweep(); });
  }
  cv_.notify_all();
  return pid;
}

// Collects ended children without blocking on any one of them: a check right
// after a start, then at growing intervals up to a second while any still runs.
void Launcher::Sweep() {
  using namespace std::chrono_literals;
  std::unique_lock<std::mutex> lock(mu_);
  auto delay = 10ms;
  while (!stopping_) {
    if (running_.empty()) {
      cv_.wait(lock, [&] { return stopping_ || !running_.empty(); });
      delay = 10ms;
      continue;
    }
    std::erase_if(running_, [](pid_t pid) {
      int status = 0;
      pid_t r = waitpid(pid, &status, WNOHANG);
      return r == pid || (r < 0 && errno == ECHILD);
    });
    if (running_.empty()) continue;
    cv_.wait_for(lock, delay, [&] { return stopping_; });
    delay = std::min<std::chrono::milliseconds>(delay * 2, 1000ms);
  }
}

}  // namespace app
