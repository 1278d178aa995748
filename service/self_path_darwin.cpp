// SPDX-License-Identifier: Apache-2.0
#include <mach-o/dyld.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "service/self_path.h"

namespace service {

std::string SelfExePath() {
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> path(size + 1);
  if (_NSGetExecutablePath(path.data(), &size) != 0) return "";
  char resolved[PATH_MAX];
  if (realpath(path.data(), resolved) == nullptr) return "";
  return resolved;
}

}  // namespace service
