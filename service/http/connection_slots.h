// SPDX-License-Identifier: Apache-2.0
// The service's connection caps, overall and (where asked) per client, as
// nginx keeps them: when every slot is taken, a new connection takes the slot
// of the oldest quiet one (a connection that
// has not sent a byte since it opened, or since its last reply) instead of
// being turned away. A quiet connection costs its client nothing to open and
// nothing to keep, so without this, anyone who can open connections (every
// web page the user opens, for a personal service) could hold all the slots
// and lock the real requests out. A connection that is sending a request or
// being answered keeps its slot.
//
// No network code: the server tells each slot what its connection does, and
// gives the way to close it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace service::http {

class ConnectionSlots : public std::enable_shared_from_this<ConnectionSlots> {
 public:
  using Clock = std::chrono::steady_clock;

  class Slot {
   public:
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // The connection has sent bytes of a request: it keeps its slot until
    // Quiet(). Cheap (an atomic store), for every request.
    void Busy() { busy_.store(true, std::memory_order_relaxed); }
    // It waits for a request again (after a reply).
    void Quiet();

   private:
    friend class ConnectionSlots;
    Slot(std::shared_ptr<ConnectionSlots> owner, std::uint64_t id, std::string client, std::function<void()> close);
    const std::shared_ptr<ConnectionSlots> owner_;
    const std::uint64_t id_;
    const std::string client_;
    const std::function<void()> close_;
    std::atomic<bool> busy_{false};
    std::atomic<bool> spoke_{false};      // it has sent a request before
    std::atomic<Clock::rep> quietSince_;  // since when it waits
    bool released_ = false;               // guarded by the owner's mu_
  };

  // `maxPerClient` 0: no cap per client.
  static std::shared_ptr<ConnectionSlots> Make(std::size_t max, std::size_t maxPerClient = 0);

  // A slot for a new connection of `client` (an opaque key), which `close`
  // closes (from any thread, without waiting; a connection that is busy by
  // then may stay open). When the client holds all its slots, its own
  // oldest quiet connection gives up its slot and is closed; when all slots
  // are taken, the oldest quiet one of all: one that never sent a byte
  // before one waiting between requests. Nothing when every candidate is
  // busy.
  std::unique_ptr<Slot> TryAcquire(const std::string& client, std::function<void()> close);

  // Slots taken now, in all and by one client.
  std::size_t Taken() const;
  std::size_t TakenBy(const std::string& client) const;

 private:
  ConnectionSlots(std::size_t max, std::size_t maxPerClient) : max_(max), maxPerClient_(maxPerClient) {}
  void release(Slot& slot);
  void erase(Slot& slot);  // with mu_ held

  const std::size_t max_;
  const std::size_t maxPerClient_;
  mutable std::mutex mu_;
  std::uint64_t nextId_ = 0;                      // guarded by mu_
  std::map<std::uint64_t, Slot*> slots_;          // guarded by mu_; the slots that hold a place
  std::map<std::string, std::size_t> perClient_;  // guarded by mu_
};

}  // namespace service::http
