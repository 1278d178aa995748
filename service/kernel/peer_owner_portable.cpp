// SPDX-License-Identifier: Apache-2.0
// Systems without a way to ask for a TCP peer's owner.
#include "service/kernel/peer_owner.h"

namespace service::kernel {

std::unique_ptr<PeerOwners> PeerOwners::Open() {
  std::unique_ptr<PeerOwners> p(new PeerOwners);
  p->why_ = "this system does not tell who owns the other end of a TCP connection";
  return p;
}

PeerOwners::~PeerOwners() = default;

pelkora::Result<uid_t> PeerOwners::OwnerOfPeer(int /*fd*/) const { return pelkora::Error::Make(why_); }

}  // namespace service::kernel
