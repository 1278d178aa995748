#include "pelkora_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

extern char** environ;

namespace app {
namespace {

using pelkora::Error;
using pelkora::Result;

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// A pipe whose two ends are not inherited by any child; posix_spawn's dup2
// onto a standard stream gives the child its end without the flag.
bool MakePipe(int fds[2]) {
#if defined(__linux__)
  return pipe2(fds, O_CLOEXEC) == 0;
#else
  // Without pipe2 there is a window before the flags are set; our spawns
  // close every other descriptor anyway (POSIX_SPAWN_CLOEXEC_DEFAULT).
  if (pipe(fds) != 0) return false;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
#endif
}

// Starts argv[0] through PATH. Standard input is `stdinFd`, or /dev/null when
// it is negative; standard output and error are /dev/null.
Result<pid_t> Spawn(const std::vector<std::string>& argv, int stdinFd) {
  if (argv.empty() || argv[0].empty()) return Error::Make("no program to start");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors that a library opened without close-on-exec stay ours too.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif

  // The child starts with no blocked signals and with SIGPIPE at its default,
  // whatever this thread or process has arranged for itself.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_CLOEXEC_DEFAULT
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Error::Make("cannot start " + argv[0] + ": " + ErrnoText(rc));
  return pid;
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
  if (!MakePipe(fds)) return Error::Make("cannot make a pipe: " + ErrnoText(errno));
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
