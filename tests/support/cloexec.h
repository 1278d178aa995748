// SPDX-License-Identifier: Apache-2.0
// A socket that no child, started by any thread, inherits. macOS has no
// SOCK_CLOEXEC: the flag is set right after the socket is made. (For pipes
// see pelkora::MakeCloexecPipe.)
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pelkora::test {

// socket(domain, type, 0) with close-on-exec set; -1 with errno on failure.
inline int CloexecSocket(int domain, int type) {
#ifdef SOCK_CLOEXEC
  return socket(domain, type | SOCK_CLOEXEC, 0);
#else
  const int fd = socket(domain, type, 0);
  if (fd >= 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
    close(fd);
    return -1;
  }
  return fd;
#endif
}

}  // namespace pelkora::test
