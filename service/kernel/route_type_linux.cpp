// SPDX-License-Identifier: Apache-2.0
// The route from rtnetlink, as `ip route get ADDRESS` asks for it. The kernel
// answers a route that drops the packet with an error instead of the route:
// EINVAL for blackhole, EHOSTUNREACH for unreachable, EACCES for prohibit,
// ENETUNREACH when no route matches.
#include "service/kernel/route_type.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "service/kernel/netlink_linux.h"

namespace service::kernel {
namespace {

using pelkora::Address16;

struct RouteRequest {
  nlmsghdr h;
  rtmsg r;
  rtattr dst;
  std::uint8_t address[16];
};

RouteRequest requestFor(const Address16& address) {
  RouteRequest req;
  std::memset(&req, 0, sizeof req);
  const bool v4 = pelkora::IsIPv4Mapped(address);
  const std::size_t size = v4 ? 4 : 16;
  req.h.nlmsg_type = RTM_GETROUTE;
  req.h.nlmsg_flags = NLM_F_REQUEST;
  req.r.rtm_family = v4 ? AF_INET : AF_INET6;
  req.r.rtm_dst_len = static_cast<unsigned char>(size * 8);
  req.dst.rta_type = RTA_DST;
  req.dst.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
  std::memcpy(req.address, address.data() + (v4 ? 12 : 0), size);
  req.h.nlmsg_len = static_cast<__u32>(NLMSG_LENGTH(sizeof(rtmsg)) + RTA_ALIGN(req.dst.rta_len));
  return req;
}

RouteType fromKernel(unsigned char type) {
  switch (type) {
    case RTN_UNICAST: return RouteType::Unicast;
    case RTN_LOCAL: return RouteType::Local;
    case RTN_BROADCAST: return RouteType::Broadcast;
    case RTN_MULTICAST: return RouteType::Multicast;
    case RTN_ANYCAST: return RouteType::Anycast;
    case RTN_BLACKHOLE: return RouteType::Blackhole;
    case RTN_UNREACHABLE: return RouteType::Unreachable;
    case RTN_PROHIBIT: return RouteType::Prohibit;
    default: return RouteType::Other;
  }
}

}  // namespace

std::unique_ptr<Routes> Routes::Open() {
  std::unique_ptr<Routes> r(new Routes);
  // Loopback is always routed, as `local`: an answer that says otherwise
  // means the kernel is not really being asked.
  r->supported_ = true;
  const auto loopback = r->TypeOf(Address16{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1});
  r->supported_ = false;
  if (!loopback) {
    r->why_ = "rtnetlink does not answer: " + loopback.error().message();
  } else if (loopback.value() != RouteType::Local) {
    r->why_ = "rtnetlink does not route 127.0.0.1 as local";
  } else {
    r->supported_ = true;
  }
  return r;
}

Routes::~Routes() = default;

pelkora::Result<RouteType> Routes::TypeOf(const Address16& address) const {
  if (!supported_) return pelkora::Error::Make(why_);
  const RouteRequest req = requestFor(address);
  auto answer = internal::Ask(NETLINK_ROUTE, &req, req.h.nlmsg_len, RTM_NEWROUTE);
  if (!answer) return answer.error();
  switch (answer.value().error) {
    case 0: break;
    case ENETUNREACH: return RouteType::NoRoute;
    case EINVAL: return RouteType::Blackhole;
    case EHOSTUNREACH: return RouteType::Unreachable;
    case EACCES: return RouteType::Prohibit;
    default: return pelkora::Error::Make(std::string("rtnetlink: ") + std::strerror(answer.value().error));
  }
  const auto& payload = answer.value().payload;
  if (payload.size() < sizeof(rtmsg)) return pelkora::Error::Make("rtnetlink: a short answer");
  rtmsg msg;
  std::memcpy(&msg, payload.data(), sizeof msg);
  return fromKernel(msg.rtm_type);
}

}  // namespace service::kernel
