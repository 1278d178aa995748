// SPDX-License-Identifier: Apache-2.0
#include "service/http/connection_slots.h"

#include <utility>

namespace service::http {

namespace {

using Clock = ConnectionSlots::Clock;

// Times are kept as raw tick counts so that since_ can be an atomic integer; fromStamp turns one
// back into a time point.
Clock::rep stamp(Clock::time_point t) { return t.time_since_epoch().count(); }
Clock::time_point fromStamp(Clock::rep r) { return Clock::time_point(Clock::duration(r)); }

}  // namespace

ConnectionSlots::Slot::Slot(std::shared_ptr<ConnectionSlots> owner, std::uint64_t id, std::string client,
                            std::function<void()> close)
    : owner_(std::move(owner)),
      id_(id),
      client_(std::move(client)),
      close_(std::move(close)),
      since_(stamp(Clock::now())) {}

// A slot dropped without Closed() still gives its place back; after an explicit Closed(),
// released_ makes this call do nothing.
ConnectionSlots::Slot::~Slot() { Closed(); }

bool ConnectionSlots::Slot::Reading() {
  // The time first, so that whoever sees the new state sees its time.
  since_.store(stamp(Clock::now()));
  int state = kQuiet;
  // On failure the exchange puts the state it found into `state`: kHead and kAnswering are left as
  // they are and count as success, and kGivingWay alone gives false.
  if (state_.compare_exchange_strong(state, kHead)) return true;
  return state != kGivingWay;
}

bool ConnectionSlots::Slot::Answering() {
  int state = kHead;
  // Moves on from kHead only. Called in kQuiet it returns true but leaves the slot quiet, and so
  // still open to being chosen; Reading() has to come first.
  if (state_.compare_exchange_strong(state, kAnswering)) return true;
  return state != kGivingWay;
}

void ConnectionSlots::Slot::Quiet() {
  spoke_.store(true);
  since_.store(stamp(Clock::now()));
  int state = kAnswering;
  // The first exchange covers the end of a reply, the second a slot still in kHead. A slot in
  // kGivingWay matches neither, so the mark stays.
  if (!state_.compare_exchange_strong(state, kQuiet) && state == kHead) state_.compare_exchange_strong(state, kQuiet);
}

void ConnectionSlots::Slot::Closed() { owner_->release(*this); }

void ConnectionSlots::Deferred::Run() {
  for (auto& close : closes) close();
  for (auto& [grant, slot] : grants) grant(std::move(slot));
}

std::shared_ptr<ConnectionSlots> ConnectionSlots::Make(std::size_t max, std::size_t maxPerClient) {
  // The constructor is private, which rules out make_shared; the shared_ptr is needed because
  // make() calls shared_from_this().
  return std::shared_ptr<ConnectionSlots>(new ConnectionSlots(max, maxPerClient));
}

std::unique_ptr<ConnectionSlots::Slot> ConnectionSlots::make(const std::string& client, std::function<void()> close) {
  const std::uint64_t id = nextId_++;
  std::unique_ptr<Slot> slot(new Slot(shared_from_this(), id, client, std::move(close)));
  // The map holds a bare pointer. It stays valid under mu_ because a slot's destructor goes
  // through release(), which erases the entry under the same lock. perClient_ is not touched here:
  // Acquire has already counted the connection.
  slots_.emplace(id, slot.get());
  return slot;
}

// Picks the lowest rank, then the earliest since_. For example, a head begun 1.2 s ago (rank 0) is
// taken before a silent connection opened 5 s ago (rank 1), and that one before a kept-alive one
// idle for a minute (rank 2); a head begun 0.3 s ago is passed over. Null `onlyOf` means any
// client.
ConnectionSlots::Slot* ConnectionSlots::chooseToGiveWay(const std::string* onlyOf, Clock::time_point now) {
  // A connection moves on by itself (it reads, it is answered): the mark is
  // set only on the state it was chosen in, and the choice made again when
  // it has moved.
  for (;;) {
    Slot* chosen = nullptr;
    int chosenRank = 0;
    int chosenState = 0;
    Clock::rep chosenSince = 0;
    for (const auto& [id, s] : slots_) {
      if (onlyOf != nullptr && s->client_ != *onlyOf) continue;
      const int state = s->state_.load();
      const Clock::rep since = s->since_.load();
      int rank;
      if (state == Slot::kHead) {
        if (now - fromStamp(since) < kSlowHead) continue;
        rank = 0;
      } else if (state == Slot::kQuiet) {
        rank = s->spoke_.load() ? 2 : 1;
      } else {
        // Skips kAnswering and also kGivingWay, so a slot is not chosen twice and has at most one
        // heir.
        continue;
      }
      if (chosen == nullptr || rank < chosenRank || (rank == chosenRank && since < chosenSince)) {
        chosen = s;
        chosenRank = rank;
        chosenState = state;
        chosenSince = since;
      }
    }
    if (chosen == nullptr) return nullptr;
    if (chosen->state_.compare_exchange_strong(chosenState, Slot::kGivingWay)) return chosen;
  }
}

void ConnectionSlots::serveWaiting(Clock::time_point now, Deferred& deferred) {
  while (!waiting_.empty()) {
    Waiter& w = waiting_.front();
    // A slot that is giving way still counts here until release() erases it, so max_ holds while
    // its connection closes.
    if (slots_.size() < max_) {
      deferred.grants.emplace_back(std::move(w.grant), make(w.client, std::move(w.close)));
      waiting_.pop_front();
      continue;
    }
    Slot* giving = chooseToGiveWay(nullptr, now);
    if (giving == nullptr) break;
    deferred.closes.push_back(giving->close_);
    // From here the waiter is tied to that one slot. It has left waiting_, so the kMaxWait check
    // below no longer applies to it.
    heirs_.emplace(giving->id_, std::move(w));
    waiting_.pop_front();
  }
  // The queue is in order of arrival, so the loop can stop at the first waiter that is too young.
  while (!waiting_.empty() && now - waiting_.front().since >= kMaxWait) {
    Waiter& w = waiting_.front();
    // Takes back the count Acquire added, or the client would keep using up its own cap with a
    // connection that got nothing.
    if (const auto it = perClient_.find(w.client); it != perClient_.end() && --it->second == 0) perClient_.erase(it);
    deferred.grants.emplace_back(std::move(w.grant), nullptr);
    waiting_.pop_front();
  }
}

bool ConnectionSlots::Acquire(const std::string& client, std::function<void()> close, Grant grant) {
  Deferred deferred;
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    const auto now = Clock::now();
    const auto mine = perClient_.find(client);
    const std::size_t held = mine == perClient_.end() ? 0 : mine->second;
    // `held` includes connections that still wait, so a client cannot get past its cap by
    // queueing.
    if (maxPerClient_ != 0 && held >= maxPerClient_) {
      // The client's own slot, or nothing: its own connections are the
      // ones to make room for it.
      Slot* giving = chooseToGiveWay(&client, now);
      if (giving == nullptr) return false;
      // The count exceeds the cap until the chosen slot closes: with a cap of 4 it goes to 5, and
      // release() brings it back to 4.
      ++perClient_[client];
      deferred.closes.push_back(giving->close_);
      heirs_.emplace(giving->id_, Waiter{client, std::move(close), std::move(grant), now});
    } else {
      // Those already waiting go first.
      ++perClient_[client];
      // The newcomer is queued even when a slot is free; serveWaiting then starts it at once if
      // nobody is ahead of it.
      waiting_.push_back(Waiter{client, std::move(close), std::move(grant), now});
      serveWaiting(now, deferred);
    }
  }
  // Outside the lock: a close may end up in release(), a grant start a
  // connection.
  deferred.Run();
  return true;
}

void ConnectionSlots::Tick() {
  Deferred deferred;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    serveWaiting(Clock::now(), deferred);
  }
  deferred.Run();
}

void ConnectionSlots::Close() {
  Deferred deferred;
  {
    std::lock_guard lock(mu_);
    // Set under the same lock that empties the queues, so no waiter can be added afterwards. Slots
    // already taken stay until their connections close.
    closed_ = true;
    const auto turnAway = [&](Waiter& w) {
      if (const auto it = perClient_.find(w.client); it != perClient_.end() && --it->second == 0) perClient_.erase(it);
      deferred.grants.emplace_back(std::move(w.grant), nullptr);
    };
    for (auto& w : waiting_) turnAway(w);
    waiting_.clear();
    // The slots these were to inherit keep their kGivingWay mark; when they close, release() finds
    // no heir and starts nobody.
    for (auto& [id, w] : heirs_) turnAway(w);
    heirs_.clear();
  }
  deferred.Run();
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

std::size_t ConnectionSlots::Waiting() const {
  std::lock_guard lock(mu_);
  // Heirs count as waiting too, since they have no slot of their own yet.
  return waiting_.size() + heirs_.size();
}

void ConnectionSlots::release(Slot& slot) {
  Deferred deferred;
  {
    std::lock_guard lock(mu_);
    if (slot.released_) return;
    slot.released_ = true;
    // Erased before a successor is made, so slots_ does not grow past max_.
    slots_.erase(slot.id_);
    if (const auto it = perClient_.find(slot.client_); it != perClient_.end() && --it->second == 0) {
      perClient_.erase(it);
    }
    // The heir gets its slot under the same lock, before any queued waiter can take the place. Its
    // perClient_ count dates from Acquire, so only the closing client's is lowered above.
    if (const auto heir = heirs_.find(slot.id_); heir != heirs_.end()) {
      Waiter w = std::move(heir->second);
      heirs_.erase(heir);
      deferred.grants.emplace_back(std::move(w.grant), make(w.client, std::move(w.close)));
    } else if (!closed_) {
      serveWaiting(Clock::now(), deferred);
    }
  }
  deferred.Run();
}

}  // namespace service::http
