// SPDX-License-Identifier: Apache-2.0
// Who a request is from, and the connections each client may hold. A client
// is its address's /prefixV4 or /prefixV6 (one host hands out addresses from
// a whole IPv6 /64). A peer in a trusted proxy range is no client itself:
// each of its requests names the client in X-Forwarded-For, and the slot is
// that client's while the request is served.
//
// No network code: the server and the session ask these, tests directly.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address/address.h"
#include "service/tools/limiter.h"

namespace service::http {

// The client a proxy names: the last address of the last X-Forwarded-For
// field (`lastField`), the one the proxy itself added; nothing when it is
// not an address.
std::optional<pelkora::Address16> ForwardedClient(std::string_view lastField);

class ClientSlots {
 public:
  ClientSlots(std::size_t perClient, unsigned prefixV4, unsigned prefixV6, std::vector<pelkora::Cidr> trustProxy);

  // Whether the peer is a trusted proxy.
  bool IsProxy(const pelkora::Address16& peer) const;
  // The limiter's key of the client at `address`.
  std::string Key(const pelkora::Address16& address) const;

  // One connection's hold on a client's slot.
  struct Hold {
    std::optional<tools::RunLimiter::Slot> slot;
    std::string key;  // whose slot it is; "" for none
  };

  // At accept: a direct client's connection takes one of its slots, and
  // nullopt (close it) when the client has all of them; a proxy's
  // connection takes none until a request names its client.
  std::optional<Hold> Accept(const pelkora::Address16& peer);

  // Behind a proxy, per request: the connection's slot becomes the named
  // client's, unless it is already theirs. False when that client has all
  // of its slots.
  bool Claim(Hold& hold, const std::string& key);

 private:
  unsigned prefixV4_;
  unsigned prefixV6_;
  std::vector<pelkora::Cidr> trustProxy_;
  std::shared_ptr<tools::RunLimiter> slots_;
};

}  // namespace service::http
