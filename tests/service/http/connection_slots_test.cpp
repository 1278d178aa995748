// SPDX-License-Identifier: Apache-2.0
// The connection cap: who gives way when it is reached.
#include "service/http/connection_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace service::http {
namespace {

TEST(ConnectionSlots, TheOldestQuietConnectionGivesWayNeverABusyOne) {
  const auto slots = ConnectionSlots::Make(3);
  std::vector<int> closed;
  const auto closer = [&](int n) { return [&closed, n] { closed.push_back(n); }; };
  auto kept = slots->TryAcquire("a", closer(0));  // waits between requests: spoke before
  kept->Busy();
  kept->Quiet();
  auto silent = slots->TryAcquire("a", closer(1));  // never sent a byte
  auto busy = slots->TryAcquire("a", closer(2));
  busy->Busy();
  ASSERT_TRUE(kept && silent && busy);
  EXPECT_EQ(slots->Taken(), 3u);

  // Full: the silent one goes first, though the kept-alive one is older.
  auto fourth = slots->TryAcquire("a", closer(3));
  ASSERT_TRUE(fourth);
  EXPECT_EQ(closed, std::vector<int>{1});
  EXPECT_EQ(slots->Taken(), 3u);
  silent.reset();  // its close ends the session: the place is not freed twice
  EXPECT_EQ(slots->Taken(), 3u);

  fourth->Busy();
  auto fifth = slots->TryAcquire("a", closer(4));
  ASSERT_TRUE(fifth);
  EXPECT_EQ(closed, (std::vector<int>{1, 0}));
  fifth->Busy();
  kept.reset();
  EXPECT_EQ(slots->Taken(), 3u);

  // Every connection busy: the new one is turned away, nobody is closed.
  EXPECT_FALSE(slots->TryAcquire("a", closer(5)));
  EXPECT_EQ(closed.size(), 2u);
  // A freed place is taken without closing anyone.
  busy.reset();
  EXPECT_EQ(slots->Taken(), 2u);
  EXPECT_TRUE(slots->TryAcquire("a", closer(6)));
  EXPECT_EQ(closed.size(), 2u);
}

TEST(ConnectionSlots, AClientAtItsOwnCapGivesWayToItselfOnly) {
  const auto slots = ConnectionSlots::Make(10, 2);
  std::vector<std::string> closed;
  const auto closer = [&](std::string n) { return [&closed, n] { closed.push_back(n); }; };
  auto b1 = slots->TryAcquire("b", closer("b1"));  // the oldest quiet one, but another client's
  auto a1 = slots->TryAcquire("a", closer("a1"));
  auto a2 = slots->TryAcquire("a", closer("a2"));
  auto a3 = slots->TryAcquire("a", closer("a3"));
  ASSERT_TRUE(b1 && a1 && a2 && a3);
  EXPECT_EQ(closed, std::vector<std::string>{"a1"});
  EXPECT_EQ(slots->TakenBy("a"), 2u);
  EXPECT_EQ(slots->TakenBy("b"), 1u);
  a2->Busy();
  a3->Busy();
  EXPECT_FALSE(slots->TryAcquire("a", closer("a4")));
  EXPECT_TRUE(slots->TryAcquire("c", closer("c1")));
  EXPECT_EQ(closed.size(), 1u);
}

TEST(ConnectionSlots, ThreadsTakeAndFreeSlotsAtOnce) {
  const auto slots = ConnectionSlots::Make(8);
  std::atomic<int> closes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each holds up to three: twelve for eight places.
    threads.emplace_back([&] {
      std::vector<std::unique_ptr<ConnectionSlots::Slot>> held(3);
      for (int i = 0; i < 2000; ++i) {
        auto& s = held[static_cast<std::size_t>(i) % held.size()];
        s = slots->TryAcquire("a", [&] { closes.fetch_add(1); });
        if (!s) continue;
        s->Busy();
        if (i % 2 == 0) s->Quiet();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(slots->Taken(), 0u);
  EXPECT_GT(closes.load(), 0);
}

}  // namespace
}  // namespace service::http
