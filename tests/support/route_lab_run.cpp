// SPDX-License-Identifier: Apache-2.0
// route_lab_run: a route lab (route_lab.h) for a test that is not a C++
// test of this build, such as one that drives the Windows programs under
// Wine. It makes the lab, which checks that nothing in it is joined to a
// namespace outside it and that an echo crosses it, runs the command in the
// lab's client namespace, waits for it, removes the lab, and ends with the
// command's status (125 when the lab could not be made, 126 when the command
// did not start, 128+N when signal N ended it).
//
//   route_lab_run [--target answers|nohost|noroute] -- COMMAND [ARG...]
//
// The command finds the lab's facts in its environment:
//   PELKORA_LAB_NETNS      the client namespace's name (under /run/netns)
//   PELKORA_LAB_HOME_NETNS the inode of the namespace the lab was made from
//                          (this program's), which the command must not be in
//   PELKORA_LAB_TARGET     answers, nohost or noroute
//   PELKORA_LAB_CLIENT_V4  the client's own address
//   PELKORA_LAB_HOPS_V4    the hops' addresses, nearest first, the target's last
//
// SIGTERM, SIGINT and SIGHUP go on to the command's process group, and the
// lab is removed once it has ended.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/spawn.h"
#include "tests/support/route_lab.h"

namespace {

using pelkora::testing::LabTarget;
using pelkora::testing::RouteLab;
using pelkora::testing::RouteLabOptions;

volatile sig_atomic_t child = 0;
volatile sig_atomic_t stopping = 0;  // the signal that came, or 0

void forward(int signal) {
  stopping = signal;
  if (child > 0) kill(-child, signal);
}

int usage() {
  std::fprintf(stderr, "usage: route_lab_run [--target answers|nohost|noroute] -- COMMAND [ARG...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  RouteLabOptions options;
  std::string target = "answers";
  int at = 1;
  for (; at < argc; ++at) {
    const std::string_view a = argv[at];
    if (a == "--") {
      ++at;
      break;
    }
    if (a != "--target" || at + 1 >= argc) return usage();
    target = argv[++at];
    if (target == "answers") {
      options.target = LabTarget::Answers;
    } else if (target == "nohost") {
      options.target = LabTarget::NoHost;
    } else if (target == "noroute") {
      options.target = LabTarget::NoRoute;
    } else {
      return usage();
    }
  }
  if (at >= argc) return usage();
  const std::vector<std::string> command(argv + at, argv + argc);

  // Caught before the lab exists, so that a signal while it is made still
  // lets the destructor remove what was made.
  struct sigaction sa {};
  sa.sa_handler = forward;
  sigemptyset(&sa.sa_mask);
  for (const int s : {SIGTERM, SIGINT, SIGHUP}) sigaction(s, &sa, nullptr);

  struct stat home {};
  if (stat("/proc/self/ns/net", &home) != 0) {
    std::fprintf(stderr, "route_lab_run: cannot read this process's namespace\n");
    return 125;
  }
  auto made = RouteLab::Make(options);
  if (!made) {
    std::fprintf(stderr, "route_lab_run: %s\n", made.error().message().c_str());
    return 125;
  }
  const auto lab = std::move(made).value();
  if (stopping != 0) return 128 + stopping;
  std::string hops;
  for (int n = 1; n <= lab->Hops(); ++n) hops += (n > 1 ? " " : "") + lab->Hop(n).v4;
  setenv("PELKORA_LAB_NETNS", lab->Namespace(0).c_str(), 1);
  setenv("PELKORA_LAB_HOME_NETNS", std::to_string(home.st_ino).c_str(), 1);
  setenv("PELKORA_LAB_TARGET", target.c_str(), 1);
  setenv("PELKORA_LAB_CLIENT_V4", lab->ClientV4().c_str(), 1);
  setenv("PELKORA_LAB_HOPS_V4", hops.c_str(), 1);

  pelkora::SpawnRequest r;
  r.argv = lab->In(0, command);
  r.searchPath = true;
  r.in = pelkora::ChildStream::Inherit();
  r.out = pelkora::ChildStream::Inherit();
  r.err = pelkora::ChildStream::Inherit();
  r.ownGroup = true;
  r.defaultAllSignals = true;
  auto pid = pelkora::Spawn(r);
  if (!pid) {
    std::fprintf(stderr, "route_lab_run: %s\n", pid.error().message().c_str());
    return 126;
  }
  child = pid.value();
  if (stopping != 0) kill(-child, stopping);  // it came while the command started
  int status = 0;
  while (waitpid(pid.value(), &status, 0) < 0 && errno == EINTR) {
  }
  child = 0;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
