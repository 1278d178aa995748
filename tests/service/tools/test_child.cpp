// SPDX-License-Identifier: Apache-2.0
// The other end of the process tests. Modes:
//   fds                  prints "fds" and the descriptors it holds
//   signals              prints "blocked N" / "ignored N" for each signal
//                        blocked or ignored, then "signals done"
//   grandchild           forks a child that waits forever, prints
//                        "grandchild PID", then waits forever itself
//   orphan               the same, but exits at once after printing
//   --trace ADDR OPTS    the traceroute mode, as pelkora-service runs it
//   --tcping ADDR OPTS   tcping with the port and count of OPTS (as the
//                        service writes them), tries 300 ms apart (the
//                        tests look for a line while it still runs)
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "service/tools/mtr_run.h"
#include "service/tools/tools.h"

namespace {

void Say(const std::string& line) {
  const std::string out = line + "\n";
  if (write(STDOUT_FILENO, out.data(), out.size()) < 0) std::_Exit(3);
}

[[noreturn]] void WaitForever() {
  for (;;) pause();
}

int ForkGrandchild(bool leaderStays) {
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) WaitForever();
  Say("grandchild " + std::to_string(pid));
  if (leaderStays) WaitForever();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "fds") {
    // The descriptors this process holds: /proc on Linux, /dev/fd on macOS.
#if defined(__APPLE__)
    DIR* dir = opendir("/dev/fd");
#else
    DIR* dir = opendir("/proc/self/fd");
#endif
    if (!dir) return 1;
    std::string line = "fds";
    while (const dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      if (std::atoi(e->d_name) == dirfd(dir)) continue;
      line += " ";
      line += e->d_name;
    }
    closedir(dir);
    Say(line);
    return 0;
  }
  if (mode == "signals") {
    sigset_t mask;
    sigprocmask(SIG_SETMASK, nullptr, &mask);
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sigismember(&mask, sig) == 1) Say("blocked " + std::to_string(sig));
      struct sigaction sa;
      if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler == SIG_IGN) Say("ignored " + std::to_string(sig));
    }
    Say("signals done");
    return 0;
  }
  if (mode == "grandchild") return ForkGrandchild(true);
  if (mode == "orphan") return ForkGrandchild(false);
  if (mode == "--tcping" && argc == 4) {
    const auto given =
        service::tools::ParseToolOptions(pelkora::Tool::Tcping, false, argv[3], service::tools::kPersonalBounds);
    if (!given) return 2;
    service::tools::TcpingOptions options;
    options.interval = std::chrono::milliseconds(300);
    options.tries = given.value().count;
    return service::tools::RunTcping(argv[2], std::to_string(given.value().port), options, STDOUT_FILENO);
  }
  if (mode == "--trace" && argc == 4) {
    const auto given =
        service::tools::ParseToolOptions(pelkora::Tool::Traceroute, false, argv[3], service::tools::kPersonalBounds);
    if (!given) return 2;
    service::tools::MtrOptions options;
    options.interval = service::tools::kTraceProbeWait;
    options.protocol = given.value().protocol;
    options.port = given.value().port;
    options.probes = given.value().probes;
    return service::tools::RunTrace(argv[2], options, STDOUT_FILENO);
  }
  return 2;
}
