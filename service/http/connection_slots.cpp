// SPDX-License-Identifier: Apache-2.0
#include "service/http/connection_slots.h"

#include <utility>

namespace service::http {

ConnectionSlots::Slot::Slot(std::shared_ptr<ConnectionSlots> owner, std::uint64_t id, std::function<void()> close)
    : owner_(std::move(owner)),
      id_(id),
      close_(std::move(close)),
      quietSince_(Clock::now().time_since_epoch().count()) {}

ConnectionSlots::Slot::~Slot() { owner_->release(*this); }

void ConnectionSlots::Slot::Quiet() {
  spoke_.store(true, std::memory_order_relaxed);
  quietSince_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  busy_.store(false, std::memory_order_relaxed);
}

std::shared_ptr<ConnectionSlots> ConnectionSlots::Make(std::size_t max) {
  return std::shared_ptr<ConnectionSlots>(new ConnectionSlots(max));
}

std::unique_ptr<ConnectionSlots::Slot> ConnectionSlots::TryAcquire(std::function<void()> close) {
  std::function<void()> closeOldest;
  std::unique_ptr<Slot> slot;
  {
    std::lock_guard lock(mu_);
    if (slots_.size() >= max_) {
      // The oldest quiet one, those that never spoke first.
      Slot* oldest = nullptr;
      for (const auto& [id, s] : slots_) {
        if (s->busy_.load(std::memory_order_relaxed)) continue;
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
      oldest->released_ = true;
      slots_.erase(oldest->id_);
      closeOldest = oldest->close_;
    }
    const std::uint64_t id = nextId_++;
    slot.reset(new Slot(shared_from_this(), id, std::move(close)));
    slots_.emplace(id, slot.get());
  }
  // Outside the lock: the closer may end up in release().
  if (closeOldest) closeOldest();
  return slot;
}

std::size_t ConnectionSlots::Taken() const {
  std::lock_guard lock(mu_);
  return slots_.size();
}

void ConnectionSlots::release(Slot& slot) {
  std::lock_guard lock(mu_);
  if (slot.released_) return;
  slot.released_ = true;
  slots_.erase(slot.id_);
}

}  // namespace service::http
