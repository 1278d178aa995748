// SPDX-License-Identifier: Apache-2.0
// How the kernel would route a packet to an address, asked at the moment of
// use. The host's own addresses include more than its interfaces carry:
// `local` routes (AnyIP prefixes, a load balancer's addresses) deliver to the
// host itself without any interface holding the address.
#pragma once

#include <memory>
#include <string>

#include "address/address.h"
#include "common/error.h"

namespace service::kernel {

enum class RouteType {
  Unicast,  // sent out (or to a directly connected neighbour)
  NoRoute,  // no route matches: nothing would be sent
  Local,    // delivered to this host
  Broadcast,
  Multicast,
  Anycast,      // one of this host's anycast addresses: delivered here
  Blackhole,    // dropped silently
  Unreachable,  // dropped with "host unreachable"
  Prohibit,     // dropped with "administratively prohibited"
  Other,        // any other route type the kernel reports
};

class Routes {
 public:
  // Opens the way to ask. Never fails: where the kernel cannot be asked,
  // Supported() is false and Why() says why.
  static std::unique_ptr<Routes> Open();
  ~Routes();
  Routes(const Routes&) = delete;
  Routes& operator=(const Routes&) = delete;

  bool Supported() const { return supported_; }
  const std::string& Why() const { return why_; }

  // The route the kernel would take to `address` now (an IPv4-mapped
  // address is asked as IPv4). An error when the question failed.
  // Thread-safe.
  pelkora::Result<RouteType> TypeOf(const pelkora::Address16& address) const;

 private:
  Routes() = default;
  bool supported_ = false;
  std::string why_;
};

}  // namespace service::kernel
