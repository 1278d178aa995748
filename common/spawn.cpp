// SPDX-License-Identifier: Apache-2.0
#include "common/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace pelkora {
namespace {

// posix_spawn's bookkeeping, released on every path.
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

// Copies, made for the spawn only, of descriptors that sit where the child's
// own numbers go. A dup2 onto its own number keeps close-on-exec on some
// systems, and one placement could overwrite the source of the next: sources
// above every number the child is handed avoid both.
class Relocated {
 public:
  explicit Relocated(int floor) : floor_(floor) {}
  ~Relocated() {
    for (const auto& [from, to] : copies_) close(to);
  }
  Relocated(const Relocated&) = delete;
  Relocated& operator=(const Relocated&) = delete;

  // The descriptor to hand on in place of `fd`, or -1 with errno set.
  int Source(int fd) {
    if (fd >= floor_) return fd;
    for (const auto& [from, to] : copies_) {
      if (from == fd) return to;
    }
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, floor_);
    if (copy >= 0) copies_.emplace_back(fd, copy);
    return copy;
  }

 private:
  int floor_;
  std::vector<std::pair<int, int>> copies_;
};

}  // namespace

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

bool MakeCloexecPipe(int fds[2]) {
#if defined(__linux__)
  return pipe2(fds, O_CLOEXEC) == 0;
#else
  int raw[2];
  if (pipe(raw) != 0) return false;
  if (fcntl(raw[0], F_SETFD, FD_CLOEXEC) != 0 || fcntl(raw[1], F_SETFD, FD_CLOEXEC) != 0) {
    const int err = errno;
    close(raw[0]);
    close(raw[1]);
    errno = err;
    return false;
  }
  fds[0] = raw[0];
  fds[1] = raw[1];
  return true;
#endif
}

Result<pid_t> Spawn(const SpawnRequest& r) {
  if (r.argv.empty() || r.argv[0].empty()) return Error::Make("no program to start");
  const std::string cannot = "cannot start " + r.argv[0] + ": ";

  int top = STDERR_FILENO;  // the highest number the child is handed
  for (const SpawnRequest::Placed& p : r.placed) {
    const bool taken = std::count_if(r.placed.begin(), r.placed.end(),
                                     [&](const SpawnRequest::Placed& q) { return q.at == p.at; }) > 1;
    if (p.fd < 0 || p.at <= STDERR_FILENO || taken) return Error::Make(cannot + "bad descriptor placement");
    top = std::max(top, p.at);
  }

  std::vector<char*> args;
  args.reserve(r.argv.size() + 1);
  for (const std::string& a : r.argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  Relocated sources(top + 1);
  SpawnSetup s;
  int rc = 0;
  auto act = [&](int result) {
    if (rc == 0) rc = result;
  };
  auto place = [&](int fd, int at) {
    const int from = sources.Source(fd);
    if (from < 0) {
      act(errno);
      return;
    }
    act(posix_spawn_file_actions_adddup2(&s.actions, from, at));
  };

#ifndef POSIX_SPAWN_CLOEXEC_DEFAULT
  // Numbers between the standard streams and the highest placed one that
  // nothing is placed at would otherwise keep what the caller holds there.
  // glibc ignores closing one that is not open; macOS closes them all anyway
  // (and would fail the spawn on such a close).
  for (int n = STDERR_FILENO + 1; n < top; ++n) {
    const bool used =
        std::any_of(r.placed.begin(), r.placed.end(), [&](const SpawnRequest::Placed& p) { return p.at == n; });
    if (!used) act(posix_spawn_file_actions_addclose(&s.actions, n));
  }
#endif

  const ChildStream streams[] = {r.in, r.out, r.err};
  for (int n = STDIN_FILENO; n <= STDERR_FILENO; ++n) {
    const ChildStream& c = streams[n];
    if (c.devNull()) {
      act(posix_spawn_file_actions_addopen(&s.actions, n, "/dev/null", n == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0));
    } else if (c.inherit()) {
#ifdef POSIX_SPAWN_CLOEXEC_DEFAULT
      // Otherwise closed along with everything not acted on.
      act(posix_spawn_file_actions_addinherit_np(&s.actions, n));
#endif
    } else {
      place(c.fd(), n);
    }
  }
  for (const SpawnRequest::Placed& p : r.placed) place(p.fd, p.at);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors that a library opened without close-on-exec stay ours too.
  act(posix_spawn_file_actions_addclosefrom_np(&s.actions, top + 1));
#endif

  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (r.ownGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    act(posix_spawnattr_setpgroup(&s.attr, 0));
  }
  // Whatever this process or thread arranged for itself (a blocked or an
  // ignored signal) is not passed on.
  sigset_t none;
  sigemptyset(&none);
  act(posix_spawnattr_setsigmask(&s.attr, &none));
  sigset_t defaults;
  if (r.defaultAllSignals) {
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
  } else {
    sigemptyset(&defaults);
    for (int sig : r.defaultSignals) {
      if (sigaddset(&defaults, sig) != 0) act(EINVAL);
    }
  }
  act(posix_spawnattr_setsigdefault(&s.attr, &defaults));
#ifdef POSIX_SPAWN_CLOEXEC_DEFAULT
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  act(posix_spawnattr_setflags(&s.attr, flags));
  if (rc != 0) return Error::Make(cannot + ErrnoText(rc));

  pid_t pid = -1;
  rc = r.searchPath ? posix_spawnp(&pid, args[0], &s.actions, &s.attr, args.data(), environ)
                    : posix_spawn(&pid, args[0], &s.actions, &s.attr, args.data(), environ);
  if (rc != 0) return Error::Make(cannot + ErrnoText(rc));
  return pid;
}

bool ReportsEnd(const siginfo_t& info) {
  return info.si_code == CLD_EXITED || info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
}

bool WaitUntilEnded(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, kWatchEndFlags) != 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (ReportsEnd(info)) return true;
    // A stop or a continue. Take it off the child's record (an end that came
    // meanwhile stays, since ends are not asked for) and wait again.
    siginfo_t taken{};
    while (waitid(P_PID, static_cast<id_t>(pid), &taken, WSTOPPED | WCONTINUED | WNOHANG) != 0 && errno == EINTR) {
    }
    // Where the report cannot be taken and would come straight back, look
    // again after a pause rather than spin.
    if (taken.si_pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace pelkora
