// SPDX-License-Identifier: Apache-2.0
#include <unistd.h>

#include "service/options/host_name.h"

namespace service::options {

std::string MachineHostName() {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

}  // namespace service::options
