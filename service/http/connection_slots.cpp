// SPDX-License-Identifier: Apache-2.0
#include "service/http/connection_slots.h"

#include <utility>

namespace service::http {

ConnectionSlots::Slot::Slot(std::shared_ptr<ConnectionSlots> owner, std::uint64_t id, std::string client,
                            std::function<void()> close)
    : owner_(std::move(owner)),
      id_(id),
      client_(std::move(client)),
      close_(std::move(close)),
      quietSince_(Clock::now().time_since_epoch().count()) {}

ConnectionSlots::Slot::~Slot() { owner_->release(*this); }

void ConnectionSlots::Slot::Quiet() {
  spoke_.store(true, std::memory_order_relaxed);
  quietSince_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  busy_.store(false, std::memory_order_relaxed);
}

std::shared_ptr<ConnectionSlots> ConnectionSlots::Make(std::size_t max, std::size_t maxPerClient) {
  return std::shared_ptr<ConnectionSlots>(new ConnectionSlots(max, maxPerClient));
}

std::unique_ptr<ConnectionSlots::Slot> ConnectionSlots::TryAcquire(const std::string& client,
                                                                   std::function<void()> close) {
  std::function<void()> closeOldest;
  std::unique_ptr<Slot> slot;
  {
    std::lock_guard lock(mu_);
    const auto mine = perClient_.find(client);
    const bool clientFull = maxPerClient_ != 0 && mine != perClient_.end() && mine->second >= maxPerClient_;
    if (clientFull || slots_.size() >= max_) {
      // The oldest quiet one (of this client's, when its own cap is the one
      // reached), those that never spoke first.
      Slot* oldest = nullptr;
      for (const auto& [id, s] : slots_) {
        if (s->busy_.load(std::memory_order_relaxed)) continue;
        if (clientFull && s->client_ != client) continue;
        if (oldest == nullptr) {
          oldest = s;
          continue;
        }
        const bool spoke = s->spoke_.load(std::memory_order_relaxed);
        const bool oldestSpoke = oldest->spoke_.load(std::memory_order_relaxed);
        if (spoke != oldestSpoke) {
          if (!spoke) oldest = s;
          continue;
        }
        if (s->quietSince_.load(std::memory_order_relaxed) < oldest->quietSince_.load(std::memory_order_relaxed)) {
          oldest = s;
        }
      }
      if (oldest == nullptr) return nullptr;
      // Its place is the new connection's from now on, whenever it closes.
      closeOldest = oldest->close_;
      erase(*oldest);
    }
    const std::uint64_t id = nextId_++;
    slot.reset(new Slot(shared_from_this(), id, client, std::move(close)));
    slots_.emplace(id, slot.get());
    ++perClient_[client];
  }
  // Outside the lock: the closer may end up in release().
  if (closeOldest) closeOldest();
  return slot;
}

std::size_t ConnectionSlots::Taken() const {
  std::lock_guard lock(mu_);
  return slots_.size();
}

std::size_t ConnectionSlots::TakenBy(const std::string& client) const {
  std::lock_guard lock(mu_);
  const auto it = perClient_.find(client);
  return it == perClient_.end() ? 0 : it->second;
}

void ConnectionSlots::erase(Slot& slot) {
  slot.released_ = true;
  slots_.erase(slot.id_);
  const auto it = perClient_.find(slot.client_);
  if (it != perClient_.end() && --it->second == 0) perClient_.erase(it);
}

void ConnectionSlots::release(Slot& slot) {
  std::lock_guard lock(mu_);
  if (!slot.released_) erase(slot);
}

}  // namespace service::http
