// SPDX-License-Identifier: Apache-2.0
// The owner of the other end of a loopback TCP connection.
//
// On one machine every user can connect to a service on loopback. The kernel
// knows which user's socket opened a loopback connection (both ends are its
// own), so a service meant for one user can refuse everyone else's at
// accept, before it reads a byte.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "common/error.h"

namespace service::kernel {

class PeerOwners {
 public:
  // Opens the way to ask, and asks once about a connection of its own, so
  // that Supported() says whether answers can be had at all. Never fails:
  // where they cannot, Supported() is false and Why() says why.
  static std::unique_ptr<PeerOwners> Open();
  ~PeerOwners();
  PeerOwners(const PeerOwners&) = delete;
  PeerOwners& operator=(const PeerOwners&) = delete;

  bool Supported() const { return supported_; }
  // Why owners cannot be learnt here ("" when they can).
  const std::string& Why() const { return why_; }

  // The uid owning the peer socket of `fd`, an accepted TCP socket whose
  // peer is on this machine. An error when the peer's socket is not found
  // (it may have closed already) or the question failed. Thread-safe.
  pelkora::Result<uid_t> OwnerOfPeer(int fd) const;

 private:
  PeerOwners() = default;
  bool supported_ = false;
  std::string why_;
};

}  // namespace service::kernel
