// SPDX-License-Identifier: Apache-2.0
// Probes on Linux without privilege: one socket per probe, its hop limit
// set with IP_TTL (IPV6_UNICAST_HOPS), and IP_RECVERR (IPV6_RECVERR) on, so
// that the ICMP error a router sends about the probe lands on that
// socket's error queue, naming the router (SO_EE_OFFENDER). The kernel
// thus matches each error to its probe; the probe's own bytes in the error
// are checked as well. ICMP uses datagram ("ping") sockets, which
// net.ipv4.ping_group_range must admit; UDP and TCP need nothing.
#include <time.h>
// (after time.h, which it needs)
#include <linux/errqueue.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "common/spawn.h"
#include "service/probe/probe.h"

namespace service::probe {
namespace {

constexpr std::uint16_t kUdpBasePort = 33434;  // traceroute's: ports nothing listens on

class LinuxTransport final : public ProbeTransport {
 public:
  explicit LinuxTransport(const TransportRequest& r)
      : target_(r.target),
        v6_(!pelkora::IsIPv4Mapped(r.target)),
        protocol_(r.protocol),
        port_(r.port),
        payloadSize_(r.payloadSize) {}
  ~LinuxTransport() override {
    for (auto& [id, p] : probes_) close(p.fd);
  }

  Clock::time_point Now() const override { return Clock::now(); }

  pelkora::Error Send(std::uint32_t id, int ttl) override {
    const int family = v6_ ? AF_INET6 : AF_INET;
    int fd = -1;
    switch (protocol_) {
      case ProbeProtocol::Icmp:
        fd = socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, v6_ ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP});
        break;
      case ProbeProtocol::Udp: fd = socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); break;
      case ProbeProtocol::Tcp: fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); break;
    }
    if (fd < 0) return pelkora::Error::Make("socket: " + pelkora::ErrnoText(errno));
    const int on = 1;
    bool optionsSet = v6_ ? setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl) == 0 &&
                                setsockopt(fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on) == 0
                          : setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) == 0 &&
                                setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) == 0;
    // An echo reply's own TTL (hop limit) comes with it.
    if (protocol_ == ProbeProtocol::Icmp) {
      optionsSet = optionsSet && (v6_ ? setsockopt(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on)
                                      : setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on)) == 0;
    }
    if (!optionsSet) {
      const int err = errno;
      close(fd);
      return pelkora::Error::Make("setsockopt: " + pelkora::ErrnoText(err));
    }
    const std::uint16_t port = protocol_ == ProbeProtocol::Tcp   ? port_
                               : protocol_ == ProbeProtocol::Udp ? static_cast<std::uint16_t>(kUdpBasePort + ttl - 1)
                                                                 : 0;
    sockaddr_storage ss{};
    const socklen_t len = pelkora::ToSockaddr(target_, port, ss);
    const auto sentAt = Clock::now();
    int rc = 0;
    if (protocol_ == ProbeProtocol::Tcp) {
      rc = connect(fd, reinterpret_cast<const sockaddr*>(&ss), len);
      if (rc != 0 && errno == EINPROGRESS) rc = 0;
    } else {
      // A UDP probe's data is the payload's first 8 bytes.
      std::vector<std::uint8_t> packet = EchoPayload(id, kMinEchoPayload);
      if (protocol_ == ProbeProtocol::Icmp) {
        // Echo request; the kernel sets the identifier and the checksum.
        packet = {static_cast<std::uint8_t>(v6_ ? ICMP6_ECHO_REQUEST : ICMP_ECHO),
                  0,
                  0,
                  0,
                  0,
                  0,
                  static_cast<std::uint8_t>(id >> 8),
                  static_cast<std::uint8_t>(id)};
        const auto payload = EchoPayload(id, payloadSize_);
        packet.insert(packet.end(), payload.begin(), payload.end());
      }
      rc = static_cast<int>(sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&ss), len));
      rc = rc < 0 ? -1 : 0;
    }
    if (rc != 0) {
      const int err = errno;
      close(fd);
      return pelkora::Error::Make("send: " + pelkora::ErrnoText(err));
    }
    probes_[id] = Probe{fd, sentAt, false};
    return pelkora::Error();
  }

  std::vector<Answer> Wait(Clock::time_point until) override {
    std::vector<pollfd> fds;
    std::vector<std::uint32_t> ids;
    for (const auto& [id, p] : probes_) {
      if (p.answered) continue;
      const short events = protocol_ == ProbeProtocol::Tcp ? POLLOUT : POLLIN;
      fds.push_back({p.fd, events, 0});
      ids.push_back(id);
    }
    const auto left = until - Clock::now();
    timespec ts{0, 0};
    if (left.count() > 0) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      ts.tv_sec = static_cast<time_t>(ns / 1000000000);
      ts.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    const int n = ppoll(fds.data(), fds.size(), &ts, nullptr);
    std::vector<Answer> answers;
    if (n <= 0) return answers;
    const auto at = Clock::now();
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Probe& p = probes_[ids[i]];
      Answer a;
      a.probe = ids[i];
      if (read(p, a)) {
        a.ms = std::chrono::duration<double, std::milli>(at - p.sentAt).count();
        // A redirect is no answer to the echo: its reply may still come.
        p.answered = !isRedirect(a.type);
        answers.push_back(a);
      }
    }
    return answers;
  }

  void Forget(std::uint32_t id) override {
    const auto it = probes_.find(id);
    if (it == probes_.end()) return;
    close(it->second.fd);
    probes_.erase(it);
  }

 private:
  struct Probe {
    int fd = -1;
    Clock::time_point sentAt;
    bool answered = false;
  };

  // Whether what came back of the probe is the probe's own: the kernel
  // found the socket by the quoted ports (UDP), connection (TCP) or echo
  // identifier (ICMP); the quoted echo sequence and payload are checked as
  // far as the router quoted them (a router may quote only the first 8
  // bytes after the IP header).
  bool ours(std::uint32_t id, const std::uint8_t* data, std::size_t size) const {
    if (protocol_ == ProbeProtocol::Tcp) return true;
    std::size_t at = 0;
    if (protocol_ == ProbeProtocol::Icmp) {
      if (size < 8) return false;
      if (data[6] != static_cast<std::uint8_t>(id >> 8) || data[7] != static_cast<std::uint8_t>(id)) return false;
      at = 8;
    }
    if (size < at + kMinEchoPayload) return true;
    return std::memcmp(data + at, EchoPayload(id, kMinEchoPayload).data(), kMinEchoPayload) == 0;
  }

  bool isRedirect(int type) const {
    return protocol_ == ProbeProtocol::Icmp && type == (v6_ ? ND_REDIRECT : ICMP_REDIRECT);
  }

  // Reads what came for probe `p`: an error from its queue, or a reply.
  // True when it is an answer to that probe.
  bool read(Probe& p, Answer& a) {
    const std::uint32_t id = a.probe;
    // The error queue first: a router's or the target's ICMP error.
    for (;;) {
      std::uint8_t data[64];
      alignas(cmsghdr) std::uint8_t control[512];
      sockaddr_storage name{};
      iovec iov{data, sizeof data};
      msghdr m = message(name, iov, control, sizeof control);
      const ssize_t got = recvmsg(p.fd, &m, MSG_ERRQUEUE | MSG_DONTWAIT);
      if (got < 0) break;
      for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
        const bool isErr = (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) ||
                           (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR);
        if (!isErr) continue;
        sock_extended_err ee;
        std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
        if (ee.ee_origin != SO_EE_ORIGIN_ICMP && ee.ee_origin != SO_EE_ORIGIN_ICMP6) continue;
        if (!ours(id, data, static_cast<std::size_t>(got))) continue;
        const auto* offender = reinterpret_cast<const sockaddr*>(reinterpret_cast<const std::uint8_t*>(CMSG_DATA(c)) +
                                                                 sizeof(sock_extended_err));
        const auto from = pelkora::FromSockaddr(offender);
        if (!from) continue;
        a.from = *from;
        a.type = ee.ee_type;
        a.code = ee.ee_code;
        a.kind = classify(ee.ee_type, ee.ee_code, *from);
        const bool tooBig = v6_ ? ee.ee_type == ICMP6_PACKET_TOO_BIG
                                : ee.ee_type == ICMP_DEST_UNREACH && ee.ee_code == ICMP_FRAG_NEEDED;
        if (tooBig && ee.ee_info != 0) a.mtu = static_cast<int>(ee.ee_info);
        return true;
      }
    }
    if (protocol_ == ProbeProtocol::Tcp) {
      int err = 0;
      socklen_t len = sizeof err;
      if (getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
      pollfd q{p.fd, POLLOUT, 0};
      if (err == 0 && (poll(&q, 1, 0) != 1 || (q.revents & POLLOUT) == 0)) return false;
      // Connected (SYN-ACK) or refused (RST): the target answered.
      if (err != 0 && err != ECONNREFUSED) return false;
      if (err == 0) {
        linger l{1, 0};  // reset the connection rather than close it politely
        setsockopt(p.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      }
      a.from = target_;
      a.kind = AnswerKind::Reached;
      return true;
    }
    // Room for the echo's whole reply and one byte more, which tells a
    // longer one.
    std::vector<std::uint8_t> data(8 + std::max(payloadSize_, kMinEchoPayload) + 1);
    for (;;) {
      sockaddr_storage name{};
      alignas(cmsghdr) std::uint8_t control[128];
      iovec iov{data.data(), data.size()};
      msghdr m = message(name, iov, control, sizeof control);
      const ssize_t got = recvmsg(p.fd, &m, MSG_DONTWAIT);
      if (got < 0) return false;
      const auto from = pelkora::FromSockaddr(reinterpret_cast<const sockaddr*>(&name));
      if (!from || *from != target_) continue;
      if (protocol_ == ProbeProtocol::Icmp) {
        const std::uint8_t reply = v6_ ? ICMP6_ECHO_REPLY : ICMP_ECHOREPLY;
        // The reply carries our payload back, whole.
        if (static_cast<std::size_t>(got) != 8 + payloadSize_ || data[0] != reply || data[6] != (id >> 8 & 0xff) ||
            data[7] != (id & 0xff) ||
            std::memcmp(data.data() + 8, EchoPayload(id, payloadSize_).data(), payloadSize_) != 0) {
          continue;
        }
        a.type = reply;
        a.ttl = receivedTtl(m);
      }
      a.from = *from;
      a.kind = AnswerKind::Reached;  // an echo reply, or a datagram back from the target's port
      return true;
    }
  }

  // A message header for recvmsg: the sender's address into `name`, the
  // data into `iov`, control messages into `control`.
  static msghdr message(sockaddr_storage& name, iovec& iov, void* control, std::size_t controlSize) {
    msghdr m{};
    m.msg_name = &name;
    m.msg_namelen = sizeof name;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = controlSize;
    return m;
  }

  // The TTL (hop limit) a reply arrived with, from its control messages.
  static std::optional<int> receivedTtl(msghdr& m) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
      if ((c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL) ||
          (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT)) {
        int ttl = 0;
        std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
        return ttl;
      }
    }
    return std::nullopt;
  }

  AnswerKind classify(int type, int code, const pelkora::Address16& from) const {
    if (v6_) {
      if (type == ICMP6_TIME_EXCEEDED) return AnswerKind::TimeExceeded;
      if (type == ICMP6_DST_UNREACH) {
        return code == ICMP6_DST_UNREACH_NOPORT && from == target_ ? AnswerKind::Reached : AnswerKind::Unreachable;
      }
      return AnswerKind::Other;
    }
    if (type == ICMP_TIME_EXCEEDED) return AnswerKind::TimeExceeded;
    if (type == ICMP_DEST_UNREACH) {
      return code == ICMP_PORT_UNREACH && from == target_ ? AnswerKind::Reached : AnswerKind::Unreachable;
    }
    return AnswerKind::Other;
  }

  const pelkora::Address16 target_;
  const bool v6_;
  const ProbeProtocol protocol_;
  const std::uint16_t port_;
  const std::size_t payloadSize_;
  std::map<std::uint32_t, Probe> probes_;
};

}  // namespace

pelkora::Result<std::unique_ptr<ProbeTransport>> MakeTransport(const TransportRequest& request) {
  if (request.protocol == ProbeProtocol::Icmp) {
    if (request.payloadSize < kMinEchoPayload || request.payloadSize > kMaxEchoPayload) {
      return pelkora::Error::Make("echo payload of " + std::to_string(request.payloadSize) + " bytes");
    }
    const bool v6 = !pelkora::IsIPv4Mapped(request.target);
    const int fd =
        socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, v6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP});
    if (fd < 0) {
      return pelkora::Error::Make("ICMP datagram sockets are closed to this user (net.ipv4.ping_group_range): " +
                                  pelkora::ErrnoText(errno));
    }
    close(fd);
  }
  return std::unique_ptr<ProbeTransport>(new LinuxTransport(request));
}

}  // namespace service::probe
