// SPDX-License-Identifier: Apache-2.0
// The owner of the other end of a loopback TCP connection.
//
// On one machine every user can connect to a service on loopback. The kernel
// knows which user's socket opened a loopback connection (both ends are its
// own), so a service meant for one user can refuse everyone else's at
// accept, before it reads a byte.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"

namespace service::kernel {

#if defined(_WIN32)
using UserId = std::string;           // a user's SID, in its text form ("S-1-5-21-…")
using SocketHandle = std::uintptr_t;  // a SOCKET
#else
using UserId = uid_t;
using SocketHandle = int;
#endif

// The user this process runs as (its effective user).
UserId OwnUser();
// A user as a log line names it ("uid 1000", "S-1-5-21-…").
std::string UserText(const UserId& user);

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

  // The user owning the peer socket of `fd`, an accepted TCP socket whose
  // peer is on this machine (on Windows: the user of the process that
  // owns it). An error when the peer's socket is not found (it may have
  // closed already) or the question failed. Thread-safe.
  pelkora::Result<UserId> OwnerOfPeer(SocketHandle fd) const;

 private:
  PeerOwners() = default;
  bool supported_ = false;
  std::string why_;
};

}  // namespace service::kernel
