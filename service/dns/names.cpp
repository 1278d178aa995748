// SPDX-License-Identifier: Apache-2.0
#include "service/dns/names.h"

#include <algorithm>
#include <cstdio>

namespace service::dns {

std::string NameText(std::string_view raw) {
  if (raw.ends_with('.')) raw.remove_suffix(1);
  const bool cut = raw.size() > kMaxNameText;
  if (cut) raw = raw.substr(0, kMaxNameText);
  std::string out;
  out.reserve(raw.size());
  for (const char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\\') {
      out += "\\\\";
    } else if (c > 0x20 && c < 0x7f) {
      out.push_back(ch);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  if (cut) out += "...";
  return out;
}

std::shared_ptr<ReverseNames> ReverseNames::Make(Lookup lookup, NameCacheOptions options) {
  std::shared_ptr<ReverseNames> names(new ReverseNames(std::move(lookup), std::move(options)));
  names->self_ = names;
  return names;
}

ReverseNames::Known ReverseNames::Ask(const pelkora::Address16& address) {
  {
    std::lock_guard lock(mu_);
    const auto now = options_.now();
    auto it = entries_.find(address);
    if (it != entries_.end()) {
      if (it->second.known.state == Known::State::Pending || it->second.until > now) return it->second.known;
      entries_.erase(it);
    }
    // Full: the oldest tenth goes at once, so that a full cache costs no
    // more per new address than one with room.
    if (const std::size_t max = std::max<std::size_t>(options_.maxEntries, 1); entries_.size() >= max) {
      const std::size_t keep = max - 1 - max / 10;
      while (entries_.size() > keep && !order_.empty()) {
        entries_.erase(order_.front());
        order_.pop_front();
      }
    }
    if (order_.size() > 2 * options_.maxEntries) {
      std::deque<pelkora::Address16> live;
      for (const auto& a : order_) {
        if (entries_.contains(a)) live.push_back(a);
      }
      order_.swap(live);
    }
    entries_[address] = Entry{};
    order_.push_back(address);
  }
  // Outside the lock: the answer may come at once, on this thread.
  lookup_(address, [weak = self_, address](ReverseAnswer a) {
    if (auto self = weak.lock()) self->answer(address, a);
  });
  std::lock_guard lock(mu_);
  const auto it = entries_.find(address);
  return it != entries_.end() ? it->second.known : Known{};
}

void ReverseNames::answer(const pelkora::Address16& address, const ReverseAnswer& a) {
  std::lock_guard lock(mu_);
  const auto it = entries_.find(address);
  if (it == entries_.end()) return;  // evicted meanwhile
  Entry& e = it->second;
  const auto now = options_.now();
  switch (a.kind) {
    case ReverseAnswer::Kind::Name:
      e.known = Known{Known::State::Name, NameText(a.name)};
      e.until = now + options_.named;
      break;
    case ReverseAnswer::Kind::NoName:
      e.known = Known{Known::State::None, {}};
      e.until = now + options_.unnamed;
      break;
    case ReverseAnswer::Kind::Failed:
      e.known = Known{Known::State::None, {}};
      e.until = now + options_.failed;
      break;
  }
}

std::size_t ReverseNames::Size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace service::dns
