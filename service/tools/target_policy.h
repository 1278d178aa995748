// SPDX-License-Identifier: Apache-2.0
// Which addresses the tool pages may send traffic to.
//
// A service that listens on loopback serves the user of its own machine and
// may reach anything that user can: their LAN included. A service listening
// anywhere else is reachable by strangers, so it refuses targets that would
// turn it into a probe of its own networks (loopback, private, link-local,
// CGNAT, multicast, documentation, reserved), unless an operator allows a
// range by option.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "ipquery/address.h"

namespace service::tools {

enum class TargetClass {
  Public,
  Unspecified,    // 0.0.0.0/8, ::
  Loopback,       // 127/8, ::1
  Private,        // 10/8, 172.16/12, 192.168/16, fc00::/7
  LinkLocal,      // 169.254/16, fe80::/10
  CGNAT,          // 100.64/10
  Multicast,      // 224/4, ff00::/8
  Documentation,  // 192.0.2/24, 198.51.100/24, 203.0.113/24, 2001:db8::/32
  Reserved,       // 240/4, 255.255.255.255, benchmarking, 6to4 relay, ...
};

// An IPv4-mapped address (::ffff:a.b.c.d) is classed as its IPv4 address,
// and so is one under the well-known NAT64 prefix 64:ff9b::/96, which stands
// for the IPv4 address in its last 32 bits. The local-use NAT64 prefix
// 64:ff9b:1::/48 is Reserved: where it embeds the IPv4 address is the
// operator's choice. IPv6 outside global unicast (2000::/3) and the ranges
// above is unassigned, and Reserved too.
TargetClass Classify(const ipquery::internal::Address16& address);

class TargetPolicy {
 public:
  // `loopbackService`: the service listens on loopback only. `allow`: CIDR
  // texts ("10.1.0.0/16", "fd00::/8") an operator opens anyway. A malformed
  // CIDR is an error naming it; so is one without a length, or with bits set
  // past its length ("10.1.2.3/16"), which is more likely a typo than a
  // range.
  static pelkora::Result<TargetPolicy> Make(bool loopbackService, const std::vector<std::string>& allow);

  // An absent error when the address may be targeted; otherwise a present
  // error whose message is a short Chinese reason fit for the page.
  pelkora::Error Check(const ipquery::internal::Address16& address) const;

 private:
  struct Range {
    ipquery::internal::Address16 base;
    unsigned prefix;
  };
  bool loopbackService_ = false;
  std::vector<Range> allow_;
};

}  // namespace service::tools
