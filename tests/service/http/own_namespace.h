// SPDX-License-Identifier: Apache-2.0
// A network namespace of a test's own (root only): loopback up, and a dummy
// interface carrying the addresses a server's would, so that nothing the
// service's tools send can leave the machine.
#pragma once

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/spawn.h"

namespace service::testing {

// Runs a command to its end; its exit status, or -1.
inline int RunCommand(const std::vector<std::string>& argv) {
  pelkora::SpawnRequest r;
  r.argv = argv;
  r.searchPath = true;
  auto pid = pelkora::Spawn(r);
  if (!pid) return -1;
  int status = 0;
  while (waitpid(pid.value(), &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Moves this process into a new network namespace holding loopback and the
// interface `device` with `addresses` ("11.22.33.44/24"); why it could
// not, or "".
inline std::string EnterOwnNamespace(const std::string& device, const std::vector<std::string>& addresses) {
  if (geteuid() != 0) return "needs root";
  if (unshare(CLONE_NEWNET) != 0) return std::string("unshare: ") + std::strerror(errno);
  if (RunCommand({"ip", "link", "set", "lo", "up"}) != 0) return "ip link set lo up failed";
  // A bridge without ports serves where the kernel has no dummy driver.
  if (RunCommand({"ip", "link", "add", device, "type", "dummy"}) != 0 &&
      RunCommand({"ip", "link", "add", device, "type", "bridge"}) != 0) {
    return "cannot add an interface";
  }
  for (const auto& a : addresses) {
    if (RunCommand({"ip", "addr", "add", a, "dev", device}) != 0) return "cannot add " + a;
  }
  if (RunCommand({"ip", "link", "set", device, "up"}) != 0) return "cannot set up the interface";
  return "";
}

}  // namespace service::testing
