// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "service/tools/tcping_io.h"

namespace service::tools {
namespace {

using Clock = std::chrono::steady_clock;

struct Failure {
  ConnectFailure failure;
  std::string detail;
};

Failure FailureOf(int err) {
  switch (err) {
    case ECONNREFUSED: return {ConnectFailure::Refused, ""};
    case ENETUNREACH: return {ConnectFailure::NetUnreachable, ""};
    case EHOSTUNREACH: return {ConnectFailure::HostUnreachable, ""};
    case ETIMEDOUT: return {ConnectFailure::TimedOut, ""};
    case ECONNRESET: return {ConnectFailure::Reset, ""};
    case EACCES: return {ConnectFailure::NotPermitted, ""};
    case EPERM: return {ConnectFailure::NotPermitted, ""};
    case EADDRNOTAVAIL: return {ConnectFailure::AddressNotAvailable, ""};
    case EAFNOSUPPORT: return {ConnectFailure::FamilyNotSupported, ""};
    default: return {ConnectFailure::Other, std::strerror(err)};
  }
}

void Fail(ConnectOutcome& out, int err) {
  const Failure f = FailureOf(err);
  out.failure = f.failure;
  out.detail = f.detail;
}

}  // namespace

bool StartSockets() { return true; }

ConnectOutcome ConnectOnce(const sockaddr* address, int addressLength, int family, int protocol,
                           std::chrono::milliseconds timeout) {
#if defined(__linux__)
  const int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
#else
  const int fd = socket(family, SOCK_STREAM, protocol);
  if (fd >= 0) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
#endif
  ConnectOutcome out;
  if (fd < 0) {
    Fail(out, errno);
    return out;
  }
  if (connect(fd, address, static_cast<socklen_t>(addressLength)) == 0) {
    out.ok = true;
  } else if (errno != EINPROGRESS && errno != EINTR) {
    Fail(out, errno);
  } else {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        out.timedOut = true;
        break;
      }
      pollfd p{fd, POLLOUT, 0};
      const int rc = poll(&p, 1, static_cast<int>(left.count()) + 1);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) {
        Fail(out, errno);
        break;
      }
      if (rc == 0) continue;  // the deadline check above decides
      int soErr = 0;
      socklen_t len = sizeof soErr;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) soErr = errno;
      out.ok = soErr == 0;
      if (!out.ok) Fail(out, soErr);
      break;
    }
  }
  close(fd);
  return out;
}

bool WriteAll(int fd, const std::string& line) {
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, -1);
        continue;
      }
      return false;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace service::tools
