// SPDX-License-Identifier: Apache-2.0
// A program of the tests run to its end, for what it printed.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "common/spawn.h"

namespace pelkora::test {

// Runs `argv` (stderr inherited) and returns its standard output, or
// nothing when it could not start or did not exit with status 0.
inline std::optional<std::string> RunForOutput(const std::vector<std::string>& argv) {
  int out[2];
  if (!pelkora::MakeCloexecPipe(out)) return std::nullopt;
  pelkora::SpawnRequest request;
  request.argv = argv;
  request.out = pelkora::ChildStream::From(out[1]);
  request.err = pelkora::ChildStream::Inherit();
  const pelkora::Result<pid_t> pid = pelkora::Spawn(request);
  close(out[1]);
  std::string printed;
  char buf[512];
  for (ssize_t n; pid.ok() && (n = read(out[0], buf, sizeof buf)) > 0;)
    printed.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  if (!pid.ok()) return std::nullopt;
  int status = 0;
  if (waitpid(pid.value(), &status, 0) != pid.value() || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return printed;
}

}  // namespace pelkora::test
