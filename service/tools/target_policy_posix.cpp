// SPDX-License-Identifier: Apache-2.0
// This machine's own networks, from getifaddrs.
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "service/tools/target_policy.h"

namespace service::tools {
namespace {

using pelkora::Address16;

unsigned maskLength(const Address16& mask, bool v4) {
  unsigned n = 0;
  for (std::size_t i = v4 ? 12 : 0; i < 16; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      if ((mask[i] >> bit & 1) == 0) return n;
      ++n;
    }
  }
  return n;
}

}  // namespace

std::vector<Cidr> LocalNetworks::ReadInterfaces() {
  std::vector<Cidr> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    const auto address = pelkora::FromSockaddr(i->ifa_addr);
    if (!address) continue;
    const bool v4 = pelkora::IsIPv4Mapped(*address);
    unsigned prefix = 128;
    if (const auto mask = pelkora::FromSockaddr(i->ifa_netmask)) prefix = (v4 ? 96 : 0) + maskLength(*mask, v4);
    out.push_back(pelkora::RangeOf(*address, prefix));
    if (prefix != 128) out.push_back({*address, 128});
    if ((i->ifa_flags & IFF_POINTOPOINT) != 0) {
      if (const auto peer = pelkora::FromSockaddr(i->ifa_dstaddr)) out.push_back({*peer, 128});
    }
  }
  freeifaddrs(list);
  return out;
}

}  // namespace service::tools
