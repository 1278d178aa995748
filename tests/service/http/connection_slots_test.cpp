// SPDX-License-Identifier: Apache-2.0
// The connection cap: who gives way when it is reached, and when the new
// connection gets the slot.
#include "service/http/connection_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace service::http {
namespace {

using Slot = ConnectionSlots::Slot;

// Stands in for the server: each connection's close is recorded (its
// session would confirm it later), and each grant's slot is kept.
struct Connections {
  explicit Connections(std::shared_ptr<ConnectionSlots> s) : slots(std::move(s)) {}
  ~Connections() { slots->Close(); }  // no grant while `started` goes
  std::shared_ptr<ConnectionSlots> slots;
  std::vector<std::string> closed;                       // in the order they were asked to close
  std::map<std::string, std::unique_ptr<Slot>> started;  // by name
  std::vector<std::string> turnedAway;

  bool Open(const std::string& name, const std::string& client = "a") {
    return slots->Acquire(
        client, [this, name] { closed.push_back(name); },
        [this, name](std::unique_ptr<Slot> slot) {
          if (slot) {
            started[name] = std::move(slot);
          } else {
            turnedAway.push_back(name);
          }
        });
  }
  Slot& operator[](const std::string& name) { return *started.at(name); }
  // The session of `name` has closed.
  void Close(const std::string& name) { started.erase(name); }
};

TEST(ConnectionSlots, AConnectionGivesWayOnlyOnceItHasClosed) {
  Connections c(ConnectionSlots::Make(3));
  ASSERT_TRUE(c.Open("kept"));  // waits between requests: spoke before
  ASSERT_TRUE(c["kept"].Reading() && c["kept"].Answering());
  c["kept"].Quiet();
  ASSERT_TRUE(c.Open("silent"));  // never sent a byte
  ASSERT_TRUE(c.Open("answered"));
  ASSERT_TRUE(c["answered"].Reading() && c["answered"].Answering());
  EXPECT_EQ(c.slots->Taken(), 3u);

  // Full: the silent one goes first, though the kept-alive one is older;
  // the new one starts when it has closed.
  ASSERT_TRUE(c.Open("fourth"));
  EXPECT_EQ(c.closed, std::vector<std::string>{"silent"});
  EXPECT_FALSE(c.started.contains("fourth"));
  EXPECT_EQ(c.slots->Taken(), 3u);
  // Its request came after it was chosen: it cannot go on.
  EXPECT_FALSE(c["silent"].Reading());
  c.Close("silent");
  EXPECT_TRUE(c.started.contains("fourth"));
  EXPECT_EQ(c.slots->Taken(), 3u);

  // Chosen next, the kept-alive one has completed a head meanwhile: it is
  // not answered.
  ASSERT_TRUE(c["fourth"].Reading() && c["fourth"].Answering());
  ASSERT_TRUE(c.Open("fifth"));
  EXPECT_EQ(c.closed, (std::vector<std::string>{"silent", "kept"}));
  EXPECT_FALSE(c["kept"].Reading());
  EXPECT_FALSE(c["kept"].Answering());
  c.Close("kept");
  ASSERT_TRUE(c.started.contains("fifth"));
  ASSERT_TRUE(c["fifth"].Reading() && c["fifth"].Answering());
  EXPECT_EQ(c.slots->Taken(), 3u);

  // Everyone is answered: the new one waits, and gets the first slot that
  // frees, without anyone being closed.
  ASSERT_TRUE(c.Open("sixth"));
  EXPECT_EQ(c.slots->Waiting(), 1u);
  c.Close("answered");
  EXPECT_TRUE(c.started.contains("sixth"));
  EXPECT_EQ(c.closed.size(), 2u);
  EXPECT_EQ(c.slots->Taken(), 3u);
  EXPECT_EQ(c.slots->Waiting(), 0u);
}

TEST(ConnectionSlots, ASlowHeadGivesWayFirstAndAnAnsweredOneNever) {
  Connections c(ConnectionSlots::Make(3));
  ASSERT_TRUE(c.Open("slow"));
  ASSERT_TRUE(c["slow"].Reading());
  ASSERT_TRUE(c.Open("silent"));
  ASSERT_TRUE(c.Open("young"));
  std::this_thread::sleep_for(ConnectionSlots::kSlowHead);
  ASSERT_TRUE(c["young"].Reading());  // began its head just now

  // The slow head goes before the silent one; the young head is kept.
  ASSERT_TRUE(c.Open("new1"));
  EXPECT_EQ(c.closed, std::vector<std::string>{"slow"});
  EXPECT_FALSE(c["slow"].Answering());  // its head came in too late
  c.Close("slow");
  ASSERT_TRUE(c.started.contains("new1"));
  ASSERT_TRUE(c["new1"].Reading() && c["new1"].Answering());
  ASSERT_TRUE(c.Open("new2"));
  EXPECT_EQ(c.closed, (std::vector<std::string>{"slow", "silent"}));
  c.Close("silent");
  ASSERT_TRUE(c["new2"].Reading() && c["new2"].Answering());

  // Now the young head and two being answered: a new one waits until the
  // young head has been slow for long enough, and gets its slot.
  ASSERT_TRUE(c.Open("new3"));
  c.slots->Tick();
  EXPECT_TRUE(c.closed.size() == 2u);
  std::this_thread::sleep_for(ConnectionSlots::kSlowHead);
  c.slots->Tick();
  EXPECT_EQ(c.closed.back(), "young");
  c.Close("young");
  EXPECT_TRUE(c.started.contains("new3"));

  // All answered: a waiting one is turned away after kMaxWait; answered
  // connections are never closed.
  ASSERT_TRUE(c["new3"].Reading() && c["new3"].Answering());
  ASSERT_TRUE(c.Open("late"));
  std::this_thread::sleep_for(ConnectionSlots::kMaxWait);
  c.slots->Tick();
  EXPECT_EQ(c.turnedAway, std::vector<std::string>{"late"});
  EXPECT_EQ(c.closed.size(), 3u);
  EXPECT_EQ(c.slots->TakenBy("a"), 3u);
}

TEST(ConnectionSlots, AClientAtItsOwnCapGivesWayToItselfOnly) {
  Connections c(ConnectionSlots::Make(10, 2));
  ASSERT_TRUE(c.Open("b1", "b"));  // the oldest quiet one, but another client's
  ASSERT_TRUE(c.Open("a1", "a"));
  ASSERT_TRUE(c.Open("a2", "a"));
  ASSERT_TRUE(c.Open("a3", "a"));
  EXPECT_EQ(c.closed, std::vector<std::string>{"a1"});
  EXPECT_EQ(c.slots->TakenBy("a"), 3u);  // a3 waits for a1's close
  c.Close("a1");
  EXPECT_EQ(c.slots->TakenBy("a"), 2u);
  EXPECT_EQ(c.slots->TakenBy("b"), 1u);
  ASSERT_TRUE(c["a2"].Reading() && c["a2"].Answering());
  ASSERT_TRUE(c["a3"].Reading() && c["a3"].Answering());
  EXPECT_FALSE(c.Open("a4", "a"));  // closed at once: nothing of its own gives way
  EXPECT_TRUE(c.Open("c1", "c"));
  EXPECT_TRUE(c.started.contains("c1"));
  EXPECT_EQ(c.closed.size(), 1u);
}

TEST(ConnectionSlots, AStopTurnsAwayThoseWaiting) {
  Connections c(ConnectionSlots::Make(1));
  ASSERT_TRUE(c.Open("first"));
  ASSERT_TRUE(c["first"].Reading() && c["first"].Answering());
  ASSERT_TRUE(c.Open("waiting"));
  c.slots->Close();
  EXPECT_EQ(c.turnedAway, std::vector<std::string>{"waiting"});
  EXPECT_FALSE(c.Open("after"));
  c.Close("first");
  EXPECT_EQ(c.slots->Taken(), 0u);
  EXPECT_EQ(c.slots->TakenBy("a"), 0u);
}

// Sessions on threads of their own, as the server's loops run them: each
// moves through its states while new connections choose whom to close. A
// slot is never held by more connections than the cap, and a connection
// chosen to give way is never answered.
TEST(ConnectionSlots, ThreadsNeverHoldMoreThanTheCap) {
  constexpr std::size_t kMax = 3;
  const auto slots = ConnectionSlots::Make(kMax);
  std::atomic<int> open{0};
  std::atomic<int> most{0};
  std::atomic<int> answeredAfterChosen{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        auto chosen = std::make_shared<std::atomic<bool>>(false);
        auto granted = std::make_shared<std::unique_ptr<Slot>>();
        auto grantedMu = std::make_shared<std::mutex>();
        if (!slots->Acquire(
                "a", [chosen] { chosen->store(true); },
                [granted, grantedMu](std::unique_ptr<Slot> s) {
                  std::lock_guard lock(*grantedMu);
                  *granted = std::move(s);
                })) {
          continue;
        }
        std::unique_ptr<Slot> slot;
        for (int spin = 0; spin < 1000 && !slot; ++spin) {
          {
            std::lock_guard lock(*grantedMu);
            slot = std::move(*granted);
          }
          if (!slot) std::this_thread::yield();
        }
        if (!slot) continue;  // still waiting: it gets its slot later, and drops it
        const int now = open.fetch_add(1) + 1;
        for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
        }
        if (slot->Reading() && slot->Answering()) {
          if (chosen->load()) answeredAfterChosen.fetch_add(1);
          slot->Quiet();
        }
        open.fetch_sub(1);
        slot->Closed();
      }
    });
  }
  for (auto& t : threads) t.join();
  slots->Close();
  EXPECT_LE(most.load(), static_cast<int>(kMax));
  EXPECT_EQ(answeredAfterChosen.load(), 0);
}

}  // namespace
}  // namespace service::http
