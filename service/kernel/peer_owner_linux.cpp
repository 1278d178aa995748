// SPDX-License-Identifier: Apache-2.0
// The peer's owner from sock_diag: the kernel looks up the socket at the
// other end of the connection (on loopback it is one of its own) and answers
// its owner's uid, as /proc/net/tcp shows it. No privilege is needed.
#include "service/kernel/peer_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "service/kernel/netlink_linux.h"

namespace service::kernel {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

// The address of an IPv4-mapped IPv6 socket address, as IPv4.
void unmap(sockaddr_storage& ss) {
  if (ss.ss_family != AF_INET6) return;
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
  if (!IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) return;
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = in6->sin6_port;
  std::memcpy(&in.sin_addr, in6->sin6_addr.s6_addr + 12, 4);
  std::memcpy(&ss, &in, sizeof in);
}

// Puts the address and port of `ss` (network order) into a diag id's fields.
void place(const sockaddr_storage& ss, __be32 (&address)[4], __be16& port) {
  if (ss.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
    std::memcpy(address, &in->sin_addr, 4);
    port = in->sin_port;
  } else {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    std::memcpy(address, &in6->sin6_addr, 16);
    port = in6->sin6_port;
  }
}

// A loopback connection of this process's own, for the first question.
struct OwnConnection {
  Fd listener, client, accepted;
  std::string why;
  OwnConnection() {
    for (const int family : {AF_INET, AF_INET6}) {
      sockaddr_storage ss{};
      socklen_t len;
      if (family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *a;
      } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        len = sizeof *a;
      }
      Fd l{socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)};
      if (l.fd < 0 || bind(l.fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(l.fd, 1) != 0 ||
          getsockname(l.fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
        why = std::string("cannot listen on loopback: ") + std::strerror(errno);
        continue;
      }
      Fd c{socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)};
      // A loopback connect completes at once, before the accept.
      if (c.fd < 0 || connect(c.fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        why = std::string("cannot connect on loopback: ") + std::strerror(errno);
        continue;
      }
      const int a = accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (a < 0) {
        why = std::string("cannot accept on loopback: ") + std::strerror(errno);
        continue;
      }
      std::swap(listener.fd, l.fd);
      std::swap(client.fd, c.fd);
      accepted.fd = a;
      why.clear();
      return;
    }
  }
};

}  // namespace

UserId OwnUser() { return geteuid(); }
std::string UserText(const UserId& user) { return "uid " + std::to_string(user); }

std::unique_ptr<PeerOwners> PeerOwners::Open() {
  std::unique_ptr<PeerOwners> p(new PeerOwners);
  const OwnConnection own;
  if (own.accepted.fd < 0) {
    p->why_ = own.why;
    return p;
  }
  p->supported_ = true;  // for the question below
  const auto owner = p->OwnerOfPeer(own.accepted.fd);
  p->supported_ = false;
  if (!owner) {
    p->why_ = "sock_diag does not answer: " + owner.error().message();
  } else if (owner.value() != geteuid()) {
    p->why_ = "sock_diag names uid " + std::to_string(owner.value()) + " as the owner of this process's own socket";
  } else {
    p->supported_ = true;
  }
  return p;
}

PeerOwners::~PeerOwners() = default;

pelkora::Result<UserId> PeerOwners::OwnerOfPeer(SocketHandle fd) const {
  if (!supported_) return pelkora::Error::Make(why_);
  sockaddr_storage local{};
  sockaddr_storage peer{};
  socklen_t localLen = sizeof local;
  socklen_t peerLen = sizeof peer;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0) {
    return pelkora::Error::Make(std::string("the connection's addresses: ") + std::strerror(errno));
  }
  unmap(local);
  unmap(peer);
  if (local.ss_family != peer.ss_family || (local.ss_family != AF_INET && local.ss_family != AF_INET6)) {
    return pelkora::Error::Make("not a TCP connection over IPv4 or IPv6");
  }

  // The socket whose own end is the peer's and whose other end is ours.
  struct {
    nlmsghdr h;
    inet_diag_req_v2 r;
  } req{};
  req.h.nlmsg_len = sizeof req;
  req.h.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  req.h.nlmsg_flags = NLM_F_REQUEST;
  req.r.sdiag_family = static_cast<__u8>(local.ss_family);
  req.r.sdiag_protocol = IPPROTO_TCP;
  req.r.idiag_states = ~0u;
  place(peer, req.r.id.idiag_src, req.r.id.idiag_sport);
  place(local, req.r.id.idiag_dst, req.r.id.idiag_dport);
  req.r.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  req.r.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  auto answer = internal::Ask(NETLINK_SOCK_DIAG, &req, sizeof req, SOCK_DIAG_BY_FAMILY);
  if (!answer) return answer.error();
  if (answer.value().error != 0) {
    return pelkora::Error::Make(answer.value().error == ENOENT
                                    ? std::string("the peer's socket is gone")
                                    : std::string("sock_diag: ") + std::strerror(answer.value().error));
  }
  const auto& payload = answer.value().payload;
  if (payload.size() < sizeof(inet_diag_msg)) return pelkora::Error::Make("sock_diag: a short answer");
  inet_diag_msg msg;
  std::memcpy(&msg, payload.data(), sizeof msg);
  // A lookup that finds no connection falls back to a listener on the port.
  if (msg.id.idiag_sport != req.r.id.idiag_sport || msg.id.idiag_dport != req.r.id.idiag_dport) {
    return pelkora::Error::Make("the peer's socket is gone");
  }
  // Only an open socket still has its owner: one its process has closed
  // (FIN_WAIT, TIME_WAIT, ...) lives on without a file, and the kernel
  // names root (uid 0) as its owner, whoever opened it.
  if (msg.idiag_state != TCP_ESTABLISHED || msg.idiag_inode == 0) {
    return pelkora::Error::Make("the peer's socket is no longer open (TCP state " + std::to_string(msg.idiag_state) +
                                ")");
  }
  return static_cast<uid_t>(msg.idiag_uid);
}

}  // namespace service::kernel
