// SPDX-License-Identifier: Apache-2.0
#include "service/http/client.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace service::http {

using pelkora::Address16;

std::optional<Address16> ForwardedClient(std::string_view last) {
  if (const std::size_t comma = last.rfind(','); comma != std::string_view::npos) last.remove_prefix(comma + 1);
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
  return pelkora::ParseAddress(last);
}

ClientSlots::ClientSlots(std::size_t perClient, unsigned prefixV4, unsigned prefixV6,
                         std::vector<pelkora::Cidr> trustProxy)
    : prefixV4_(prefixV4),
      prefixV6_(prefixV6),
      trustProxy_(std::move(trustProxy)),
      slots_(tools::RunLimiter::Make(std::numeric_limits<std::size_t>::max(), perClient)) {}

bool ClientSlots::IsProxy(const Address16& peer) const {
  return std::any_of(trustProxy_.begin(), trustProxy_.end(), [&](const pelkora::Cidr& r) { return r.Contains(peer); });
}

std::string ClientSlots::Key(const Address16& address) const { return pelkora::ClientKey(address, prefixV4_, prefixV6_); }

std::optional<ClientSlots::Hold> ClientSlots::Accept(const Address16& peer) {
  Hold hold;
  // An engaged result with no slot and an empty key, unlike the nullopt of a full client: the
  // caller has to test the optional, not the slot.
  if (IsProxy(peer)) return hold;
  hold.key = Key(peer);
  hold.slot = slots_->TryAcquire(hold.key);
  if (!hold.slot) return std::nullopt;
  return hold;
}

bool ClientSlots::Claim(Hold& hold, const std::string& key) {
  // After a refused claim the hold keeps the key but has no slot, so both are tested.
  if (hold.slot && hold.key == key) return true;
  // The old client's slot is dropped before the new one is asked for, so a refusal leaves the hold
  // with none.
  hold.slot.reset();
  hold.slot = slots_->TryAcquire(key);
  hold.key = key;
  return hold.slot.has_value();
}

}  // namespace service::http
