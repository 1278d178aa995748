// SPDX-License-Identifier: Apache-2.0
// Listening and closed TCP ports on loopback, for the tcping tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "tests/support/cloexec.h"

namespace service::tools::testing {

// A TCP socket bound to an ephemeral loopback port, listening when asked.
// -1 when the family is unavailable here.
class LoopbackPort {
 public:
  LoopbackPort(bool ipv6, bool listening, int backlog = 16) {
    fd_ = pelkora::test::CloexecSocket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM);
    if (fd_ < 0) return;
    sockaddr_storage ss{};
    socklen_t len;
    if (ipv6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    }
    if (bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0 || (listening && listen(fd_, backlog) != 0)) {
      close(fd_);
      fd_ = -1;
      return;
    }
    port_ =
        ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  }
  ~LoopbackPort() {
    if (fd_ >= 0) close(fd_);
  }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace service::tools::testing
