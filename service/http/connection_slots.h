// SPDX-License-Identifier: Apache-2.0
// The service's connection caps, overall and (where asked) per client, as
// nginx keeps them: when every slot is taken, a new connection takes the slot
// of a connection that gives way instead of being turned away:
//   - first one whose request head is still incomplete after kSlowHead (a
//     slow starter: a head comes in one packet or a few), the oldest first;
//   - then a quiet one (a connection that has not sent a byte since it
//     opened, or since its last reply), one that never spoke before one kept
//     alive, the oldest first.
// A quiet connection costs its client nothing to open and nothing to keep, and
// a slow starter little more, so without this, anyone who can open
// connections (every web page the user opens, for a personal service; anyone
// at all, for a public one) could hold all the slots and lock the real
// requests out. A connection whose head is complete (being answered, or
// streaming a tool page) never gives way.
//
// A connection loses its slot only when it has really closed: the one chosen
// is marked as giving way, which its session can no longer undo (its next
// step sees the mark and closes), and the new connection gets the slot when
// the chosen one confirms its close. When nobody can give way yet, the new
// connection waits, up to kMaxWait, for a slot to free or a request to become
// slow (the server accepts no other meanwhile: those after it wait in the
// listen queue, where they cost nothing, as HAProxy's do at its maxconn).
//
// No network code: the server tells each slot what its connection does, and
// gives the ways to close it and to start a connection given a slot.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace service::http {

class ConnectionSlots : public std::enable_shared_from_this<ConnectionSlots> {
 public:
  using Clock = std::chrono::steady_clock;

  // A request still incomplete (its head, or the body after it) this long
  // after its first byte makes its connection a slow starter, which gives
  // way first at the cap.
  static constexpr std::chrono::milliseconds kSlowHead{1000};
  // How long a new connection waits for a slot at the cap.
  static constexpr std::chrono::milliseconds kMaxWait{2000};

  class Slot {
   public:
    ~Slot();  // Closed(), if it was not called
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // The connection has sent the first bytes of a request. False when it
    // has been chosen to give way: it is to close without an answer.
    bool Reading();
    // Its request is complete (head and body): it keeps its slot until
    // Quiet(). False when it was chosen to give way before that.
    bool Answering();
    // It waits for a request again (after a reply).
    void Quiet();
    // It has closed: its slot goes to the connection that waits for it, if
    // any. Safe to call more than once.
    void Closed();

   private:
    friend class ConnectionSlots;
    enum State : int { kQuiet, kHead, kAnswering, kGivingWay };
    Slot(std::shared_ptr<ConnectionSlots> owner, std::uint64_t id, std::string client, std::function<void()> close);
    const std::shared_ptr<ConnectionSlots> owner_;
    const std::uint64_t id_;
    const std::string client_;
    const std::function<void()> close_;
    std::atomic<int> state_{kQuiet};
    std::atomic<bool> spoke_{false};  // it has sent a request before
    std::atomic<Clock::rep> since_;   // since when it is in its state
    bool released_ = false;           // guarded by the owner's mu_
  };

  // Starts a connection with its slot; a null slot means it got none and is
  // to be closed.
  using Grant = std::function<void(std::unique_ptr<Slot>)>;

  // `maxPerClient` 0: no cap per client.
  static std::shared_ptr<ConnectionSlots> Make(std::size_t max, std::size_t maxPerClient = 0);

  // Asks for a slot for a new connection of `client` (an opaque key), which
  // `close` closes (from any thread, without waiting). `grant` is called
  // once, with the slot or with null: here when a slot is free, later (from
  // the thread of the connection that closed, or of Tick) otherwise. False,
  // and `grant` is never called, when the connection is to be closed at
  // once: its client holds all its own slots and none of them can give way.
  bool Acquire(const std::string& client, std::function<void()> close, Grant grant);

  // Gives waiting connections the slots of those that can give way by now,
  // and turns away those that have waited kMaxWait. The server calls it a
  // few times a second while a connection waits.
  void Tick();

  // At a stop: every waiting connection is turned away, and so is any that
  // asks from now on.
  void Close();

  // Slots taken now; those of one client, connections that wait for one
  // included; the connections that wait.
  std::size_t Taken() const;
  std::size_t TakenBy(const std::string& client) const;
  std::size_t Waiting() const;

 private:
  struct Waiter {
    std::string client;
    std::function<void()> close;
    Grant grant;
    Clock::time_point since;
  };
  // What is done outside the lock: closes of connections that give way, and
  // grants.
  struct Deferred {
    std::vector<std::function<void()>> closes;
    std::vector<std::pair<Grant, std::unique_ptr<Slot>>> grants;
    void Run();
  };

  ConnectionSlots(std::size_t max, std::size_t maxPerClient) : max_(max), maxPerClient_(maxPerClient) {}
  // With mu_ held.
  std::unique_ptr<Slot> make(const std::string& client, std::function<void()> close);
  Slot* chooseToGiveWay(const std::string* onlyOf, Clock::time_point now);
  void serveWaiting(Clock::time_point now, Deferred& deferred);
  void release(Slot& slot);

  const std::size_t max_;
  const std::size_t maxPerClient_;
  mutable std::mutex mu_;
  std::uint64_t nextId_ = 0;                      // guarded by mu_
  std::map<std::uint64_t, Slot*> slots_;          // guarded by mu_; the slots that hold a place
  std::map<std::string, std::size_t> perClient_;  // guarded by mu_; slots and waiters of each client
  std::deque<Waiter> waiting_;                    // guarded by mu_; for a place, oldest first
  std::map<std::uint64_t, Waiter> heirs_;         // guarded by mu_; by the id of the slot each is to get
  bool closed_ = false;                           // guarded by mu_
};

}  // namespace service::http
