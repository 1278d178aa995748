// SPDX-License-Identifier: Apache-2.0
#include <unistd.h>

#include <climits>

#include "service/self_path.h"

namespace service {

std::string SelfExePath() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace service
