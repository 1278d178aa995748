// SPDX-License-Identifier: Apache-2.0
// Systems without a way to ask for a TCP peer's owner.
#include "service/kernel/peer_owner.h"

#include <unistd.h>

namespace service::kernel {

UserId OwnUser() { return geteuid(); }
std::string UserText(const UserId& user) { return "uid " + std::to_string(user); }

std::unique_ptr<PeerOwners> PeerOwners::Open() {
  std::unique_ptr<PeerOwners> p(new PeerOwners);
  p->why_ = "this system does not tell who owns the other end of a TCP connection";
  return p;
}

PeerOwners::~PeerOwners() = default;

pelkora::Result<UserId> PeerOwners::OwnerOfPeer(SocketHandle /*fd*/) const { return pelkora::Error::Make(why_); }

}  // namespace service::kernel
