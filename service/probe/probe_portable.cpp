// SPDX-License-Identifier: Apache-2.0
// Systems without a transport of their own yet: the callers keep to the
// system's traceroute.
#include "service/probe/probe.h"

namespace service::probe {

pelkora::Result<std::unique_ptr<ProbeTransport>> MakeTransport(const TransportRequest&) {
  return pelkora::Error::Make("no prober on this system");
}

}  // namespace service::probe
