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

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "address/address.h"
#include "common/error.h"
#include "service/kernel/route_type.h"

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

// What a class of address is called: "运营商级 NAT 地址", "内网地址"; the
// index page names it, and the policy's refusals say "不允许探测" before it.
std::string_view ClassName(TargetClass cls);

// An IPv4-mapped address (::ffff:a.b.c.d) is classed as its IPv4 address,
// and so is one under the well-known NAT64 prefix 64:ff9b::/96, which stands
// for the IPv4 address in its last 32 bits. The local-use NAT64 prefix
// 64:ff9b:1::/48 is Reserved: where it embeds the IPv4 address is the
// operator's choice. IPv6 outside global unicast (2000::/3) and the ranges
// above is unassigned, and Reserved too.
TargetClass Classify(const pelkora::Address16& address);

// Address ranges are the address part's (address/address.h).
using pelkora::Cidr;
using pelkora::ParseCidr;
using pelkora::RangeOf;

// The host's own addresses and the prefixes its interfaces connect to
// directly. A public service must not probe them: Linux delivers traffic to
// the host's own public address over loopback, reaching services a firewall
// hides from outside, and the connected prefixes are its own networks.
//
// The kernel's routes are asked at each check, as they stand then: they hold
// the host's own addresses that no interface carries (`local` routes of AnyIP
// prefixes or a load balancer) and an address added a moment ago. The
// interfaces' list, read now and then, covers the connected prefixes, and is
// all there is where the routes cannot be asked.
class LocalNetworks {
 public:
  using Source = std::function<std::vector<Cidr>()>;

  // The interfaces' prefixes (address and netmask) and point-to-point peers,
  // from getifaddrs; nothing when it fails.
  static std::vector<Cidr> ReadInterfaces();

  // Reads `source` now and again every `interval` on a thread of its own.
  // `routes`: where to ask for routes; none, or one not Supported(), leaves
  // the interfaces' list alone.
  static std::shared_ptr<LocalNetworks> Start(std::chrono::milliseconds interval, Source source = ReadInterfaces,
                                              std::shared_ptr<const kernel::Routes> routes = kernel::Routes::Open());
  // Stops the thread.
  ~LocalNetworks();
  LocalNetworks(const LocalNetworks&) = delete;
  LocalNetworks& operator=(const LocalNetworks&) = delete;

  // Whether the address lies in a range of the latest reading. Thread-safe.
  bool Contains(const pelkora::Address16& address) const;
  // A short Chinese reason, fit for the page, when the kernel would deliver
  // traffic for the address to this host or would not send it on (a
  // `local`, `broadcast`, `multicast`, `anycast`, `blackhole`, `unreachable`
  // or `prohibit` route, no route at all, a `throw` or a rule that drops
  // it), or when the question failed; nothing when it would send it out,
  // or when routes are not asked here. Thread-safe.
  std::optional<std::string> RouteRefusal(const pelkora::Address16& address) const;
  // Whether routes are asked, and why not.
  bool AsksRoutes() const { return routes_ && routes_->Supported(); }
  std::string WhyNoRoutes() const { return routes_ ? routes_->Why() : "no routes were asked for"; }
  // Reads the source again now.
  void Refresh();

 private:
  LocalNetworks(std::chrono::milliseconds interval, Source source, std::shared_ptr<const kernel::Routes> routes);
  void run();

  const std::chrono::milliseconds interval_;
  const Source source_;
  const std::shared_ptr<const kernel::Routes> routes_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<const std::vector<Cidr>> ranges_;  // guarded by mu_
  bool stop_ = false;                                // guarded by mu_
  std::thread refresher_;
};

class TargetPolicy {
 public:
  // `loopbackService`: a personal service, which may reach anything its
  // user can. `allow`: CIDR texts ("10.1.0.0/16", "fd00::/8") an operator
  // opens anyway; a malformed one (see ParseCidr) is an error naming it.
  // `local`: the host's own networks, which a public service refuses too
  // (unless `allow` opens them).
  static pelkora::Result<TargetPolicy> Make(bool loopbackService, const std::vector<std::string>& allow,
                                            std::shared_ptr<const LocalNetworks> local = nullptr);

  // An absent error when the address may be targeted; otherwise a present
  // error whose message is a short Chinese reason fit for the page.
  pelkora::Error Check(const pelkora::Address16& address) const;

 private:
  bool loopbackService_ = false;
  std::vector<Cidr> allow_;
  std::shared_ptr<const LocalNetworks> local_;
};

}  // namespace service::tools
