// SPDX-License-Identifier: Apache-2.0
#include "service/kernel/netlink_linux.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace service::kernel::internal {
namespace {

// Carries one netlink question to the kernel and back: open a socket, send, receive once, check
// the header, then split the reply into an errno or a payload. Local failures and malformed
// replies return a failed Result, but a kernel refusal is a successful one with `error` set, so
// callers test both. The guard closes the socket on every return.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

pelkora::Result<Answer> Ask(int protocol, const void* request, std::size_t length, std::uint16_t messageType,
                            bool* socketFailed) {
  if (socketFailed != nullptr) *socketFailed = false;
  const Fd s{socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, protocol)};
  if (s.fd < 0) {
    if (socketFailed != nullptr) *socketFailed = true;
    return pelkora::Error::Make(std::string("netlink socket: ") + std::strerror(errno));
  }
  // A zero nl_pid addresses the kernel itself.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = sendto(s.fd, request, length, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(length)) {
    return pelkora::Error::Make(std::string("netlink send: ") + std::strerror(errno));
  }
  // Room for one answer: a route or socket with its attributes.
  alignas(nlmsghdr) std::uint8_t buf[8192];
  ssize_t n;
  do {
    n = recv(s.fd, buf, sizeof buf, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return pelkora::Error::Make(std::string("netlink receive: ") + std::strerror(errno));
  const auto* h = reinterpret_cast<const nlmsghdr*>(buf);
  const auto got = static_cast<std::size_t>(n);
  // Size comes first: the header's fields mean nothing until a whole header has arrived. The last
  // test also catches truncation: a 9000-byte message fills only 8192, and 9000 > 8192 fails.
  if (got < sizeof(nlmsghdr) || h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > got) {
    return pelkora::Error::Make("netlink: a short answer");
  }
  Answer a;
  if (h->nlmsg_type == NLMSG_ERROR) {
    if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return pelkora::Error::Make("netlink: a short error");
    const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
    // Passing this on would look like success with an empty payload.
    if (e->error == 0) return pelkora::Error::Make("netlink: an acknowledgement instead of an answer");
    // The kernel sends errnos negated: -2 becomes 2, ENOENT.
    a.error = -e->error;
    return a;
  }
  if (h->nlmsg_type != messageType) return pelkora::Error::Make("netlink: an answer of another kind");
  const auto* data = static_cast<const std::uint8_t*>(NLMSG_DATA(h));
  // The length check above keeps this subtraction from wrapping.
  a.payload.assign(data, data + (h->nlmsg_len - NLMSG_LENGTH(0)));
  return a;
}

}  // namespace service::kernel::internal
