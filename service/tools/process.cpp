#include "service/tools/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

extern char** environ;

namespace service::tools {
namespace {

using pelkora::Error;

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// Both ends close-on-exec: no other child, started by any thread, keeps a
// copy that would hold the pipe open past this run. posix_spawn's dup2 onto
// the child's standard streams gives it its end without the flag.
bool MakePipe(int fds[2]) {
#if defined(__linux__)
  return pipe2(fds, O_CLOEXEC) == 0;
#else
  // Without pipe2 there is a window before the flags are set; the spawn
  // closes every other descriptor anyway (POSIX_SPAWN_CLOEXEC_DEFAULT).
  if (pipe(fds) != 0) return false;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
#endif
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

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
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int fds[2];
  if (!MakePipe(fds)) return Error::Make("cannot make a pipe: " + ErrnoText(errno));
  // Only our end is non-blocking: the tool itself writes to an ordinary
  // pipe and simply waits while the reader is behind.
  const int flags = fcntl(fds[0], F_GETFL);
  if (flags < 0 || fcntl(fds[0], F_SETFL, flags | O_NONBLOCK) < 0) {
    const int err = errno;
    close(fds[0]);
    close(fds[1]);
    return Error::Make("cannot set up the pipe: " + ErrnoText(err));
  }

  SpawnSetup s;
  posix_spawn_file_actions_addopen(&s.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&s.actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&s.actions, fds[1], STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors that a library opened without close-on-exec stay ours too.
  posix_spawn_file_actions_addclosefrom_np(&s.actions, STDERR_FILENO + 1);
#endif

  // A group of its own, so that Kill() reaches whatever the tool starts.
  posix_spawnattr_setpgroup(&s.attr, 0);
  // No blocked signals and every catchable signal at its default, whatever
  // this process or thread arranged for itself (an ignored SIGPIPE or
  // SIGINT would otherwise pass to the tool).
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&s.attr, &none);
  sigset_t all;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  short spawnFlags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_CLOEXEC_DEFAULT
  spawnFlags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  posix_spawnattr_setflags(&s.attr, spawnFlags);

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &s.actions, &s.attr, args.data(), environ);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return Error::Make("cannot start " + argv[0] + ": " + ErrnoText(rc));
  }
  return ToolProcess(pid, fds[0]);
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

int ToolProcess::ReleaseOutput() { return std::exchange(fd_, -1); }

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
    rc = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) {
    status_ = -1;  // reaped by someone else (SIGCHLD ignored?): the status is lost
    return status_;
  }
  if (info.si_pid == 0) return std::nullopt;  // still running
  Kill();  // the leader is a zombie: its group id is still ours to signal
  return status_;
}

}  // namespace service::tools
