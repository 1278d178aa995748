// SPDX-License-Identifier: Apache-2.0
// Routers' names: each address's reverse name, asked once and kept for a
// while, so that every page and every round of a run that shows the
// address again finds it at once. Asking never waits: it answers what is
// known now, and starts a lookup when nothing is.
//
// A name comes from the network: it is kept as NameText makes it, bounded
// in length, with every byte that is not printable ASCII escaped; pages
// escape it again for their markup.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "address/address.h"
#include "service/dns/resolver.h"

namespace service::dns {

// The longest name kept, in bytes: DNS's own bound for a whole name.
inline constexpr std::size_t kMaxNameText = 253;

// `raw` as it may be shown: a final dot dropped; printable ASCII kept but
// '\\', which becomes "\\\\"; every other byte as "\\xNN"; cut at
// kMaxNameText bytes of input, with "..." after a cut.
std::string NameText(std::string_view raw);

struct NameCacheOptions {
  std::chrono::seconds named{30 * 60};   // how long a name is kept
  std::chrono::seconds unnamed{5 * 60};  // an address the server says has none
  std::chrono::seconds failed{30};       // no answer: asked again after this
  std::size_t maxEntries = 10000;        // the oldest tenth goes when it is reached
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

class ReverseNames {
 public:
  // Asks for one address's name; `done` may be called on any thread, or at
  // once. The service's is Resolver::Reverse.
  using Lookup = std::function<void(const pelkora::Address16&, Resolver::ReverseDone done)>;

  static std::shared_ptr<ReverseNames> Make(Lookup lookup, NameCacheOptions options = {});

  struct Known {
    enum class State { Pending, Name, None };
    State state = State::Pending;
    std::string name;  // Name: as NameText made it
  };
  // What is known of the address now; starts a lookup when nothing is, or
  // what was known has expired. Thread-safe.
  Known Ask(const pelkora::Address16& address);

  std::size_t Size() const;

 private:
  ReverseNames(Lookup lookup, NameCacheOptions options) : lookup_(std::move(lookup)), options_(std::move(options)) {}
  void answer(const pelkora::Address16& address, const ReverseAnswer& a);

  struct Entry {
    Known known;
    std::chrono::steady_clock::time_point until{};  // Pending: none
  };
  const Lookup lookup_;
  const NameCacheOptions options_;
  std::weak_ptr<ReverseNames> self_;
  mutable std::mutex mu_;
  std::map<pelkora::Address16, Entry> entries_;  // guarded by mu_
  std::deque<pelkora::Address16> order_;         // guarded by mu_: oldest first, for eviction
};

}  // namespace service::dns
