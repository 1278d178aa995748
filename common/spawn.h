// SPDX-License-Identifier: Apache-2.0
// Starting a child process with posix_spawn, set up the one way this project
// starts children: nothing of ours is inherited but what the request names,
// no blocked signals, and chosen signals back at their defaults.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "common/error.h"

namespace pelkora {

// The text for an errno value, such as "No such file or directory".
std::string ErrnoText(int err);

// Makes a pipe whose two ends are close-on-exec, so no child started by any
// thread keeps a copy. On failure returns false with errno set and fds unchanged.
// (Without pipe2, as on macOS, there is a window before the flag is set; Spawn
// closes every descriptor it was not asked to pass there anyway.)
bool MakeCloexecPipe(int fds[2]);

// What one of the child's standard streams becomes.
class ChildStream {
 public:
  static ChildStream DevNull() { return ChildStream(kDevNull); }  // read or written as /dev/null
  static ChildStream Inherit() { return ChildStream(kInherit); }  // the caller's same stream
  static ChildStream From(int fd) { return ChildStream(fd); }     // a copy of `fd` (fd >= 0)

  bool devNull() const { return fd_ == kDevNull; }
  bool inherit() const { return fd_ == kInherit; }
  int fd() const { return fd_; }  // >= 0 only for From()

 private:
  static constexpr int kDevNull = -1;
  static constexpr int kInherit = -2;
  explicit ChildStream(int fd) : fd_(fd) {}
  int fd_;
};

struct SpawnRequest {
  // argv[0] is the program; it must not be empty.
  std::vector<std::string> argv;
  // Look argv[0] up in PATH (posix_spawnp) rather than taking it as a path.
  bool searchPath = false;

  // Descriptors 0, 1 and 2 of the child.
  ChildStream in = ChildStream::DevNull();
  ChildStream out = ChildStream::DevNull();
  ChildStream err = ChildStream::DevNull();

  // Further descriptors the child finds at fixed numbers above 2: {ours, theirs}.
  // Any numbering of ours works, even one that overlaps the child's numbers.
  struct Placed {
    int fd;
    int at;
  };
  std::vector<Placed> placed;

  // Put the child in a process group of its own, led by itself.
  bool ownGroup = false;

  // Signals set back to their default disposition in the child: every
  // catchable one, or those listed. The child starts with no signal blocked
  // either way.
  bool defaultAllSignals = false;
  std::vector<int> defaultSignals;
};

// Starts the child with the caller's environment and returns its process id;
// the caller waits for it. The child inherits no descriptor of ours beyond
// its streams and `placed`: on glibc 2.34 and later every other one is closed
// in the child, on macOS every descriptor not acted on is; elsewhere
// descriptors above the highest placed one stay unless close-on-exec. The caller's descriptors are left as they
// were (the caller closes its copies of the child's ends). Fails with
// "cannot start <argv[0]>: <reason>" when the program cannot be run.
Result<pid_t> Spawn(const SpawnRequest& request);

// Watching a child's end without collecting it. Darwin's waitid reports a
// stopped child even when asked only for ended ones (WEXITED), so a report is
// an end only when its si_code says so. Stops and continues are asked for
// here too, so that every platform takes the path that Darwin forces.
inline constexpr int kWatchEndFlags = WEXITED | WSTOPPED | WCONTINUED | WNOWAIT;

// Whether a waitid report says that the child has ended: exited, killed, or
// dumped core. A stop or a continue is not an end.
bool ReportsEnd(const siginfo_t& info);

// Waits until child `pid` has ended, passing over its stops and continues,
// and leaves it uncollected (the caller collects it). False when there is no
// such child of ours to wait for.
bool WaitUntilEnded(pid_t pid);

}  // namespace pelkora
