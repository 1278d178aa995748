// SPDX-License-Identifier: Apache-2.0
#include "service/open_files.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include <climits>
#include <cstdio>

namespace service {

std::size_t ConnectionsWithin(std::size_t limit, std::size_t wanted, std::size_t reserved) {
  const std::size_t room = limit > reserved ? limit - reserved : 0;
  if (room == 0) return 1;
  return wanted < room ? wanted : room;
}

std::size_t FitConnectionsInOpenFiles(std::size_t wanted, std::size_t reserved) {
#if defined(_WIN32)
  // Sockets are handles there, bounded by memory, not by a descriptor limit.
  (void)reserved;
  return wanted;
#else
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0) return wanted;
  if (r.rlim_cur < r.rlim_max) {
    rlimit raised = r;
    raised.rlim_cur = r.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      r = raised;
#ifdef OPEN_MAX
    } else {
      // macOS refuses a soft limit past OPEN_MAX (or infinity) however high
      // the hard one is.
      raised.rlim_cur = r.rlim_max < static_cast<rlim_t>(OPEN_MAX) ? r.rlim_max : static_cast<rlim_t>(OPEN_MAX);
      if (raised.rlim_cur > r.rlim_cur && setrlimit(RLIMIT_NOFILE, &raised) == 0) r = raised;
#endif
    }
  }
  if (r.rlim_cur == RLIM_INFINITY) return wanted;
  const std::size_t fit = ConnectionsWithin(static_cast<std::size_t>(r.rlim_cur), wanted, reserved);
  if (fit < wanted) {
    std::fprintf(stderr,
                 "pelkora-service: %zu connections at most: the open-files limit is %llu, and %zu descriptors are "
                 "kept for the rest\n",
                 fit, static_cast<unsigned long long>(r.rlim_cur), reserved);
  }
  return fit;
#endif
}

}  // namespace service
