// SPDX-License-Identifier: Apache-2.0
// The log's writes on POSIX: a write is tried only once the descriptor has
// room, so that it does not block for long; the wait for room is a slice.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "service/http/log_output.h"

namespace service::http {

LogOutput::LogOutput(int fd) : fd_(fd) {}

LogOutput::~LogOutput() = default;

void LogOutput::Attach() {}

long LogOutput::Write(const char* data, std::size_t size) {
  pollfd p{fd_, POLLOUT, 0};
  const int ready = poll(&p, 1, 100);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  if (ready == 0) return 0;
  if ((p.revents & (POLLERR | POLLNVAL)) != 0) return -1;
  const ssize_t n = ::write(fd_, data, size);
  if (n < 0) return errno == EINTR || errno == EAGAIN ? 0 : -1;
  return static_cast<long>(n);
}

void LogOutput::Cancel() {}

}  // namespace service::http
