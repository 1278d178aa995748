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
  auto kept = slots->TryAcquire(closer(0));  // waits between requests: spoke before
  kept->Busy();
  kept->Quiet();
  auto silent = slots->TryAcquire(closer(1));  // never sent a byte
  auto busy = slots->TryAcquire(closer(2));
  busy->Busy();
  ASSERT_TRUE(kept && silent && busy);
  EXPECT_EQ(slots->Taken(), 3u);

  // Full: the silent one goes first, though the kept-alive one is older.
  auto fourth = slots->TryAcquire(closer(3));
  ASSERT_TRUE(fourth);
  EXPECT_EQ(closed, std::vector<int>{1});
  EXPECT_EQ(slots->Taken(), 3u);
  silent.reset();  // its close ends the session: the place is not freed twice
  EXPECT_EQ(slots->Taken(), 3u);

  fourth->Busy();
  auto fifth = slots->TryAcquire(closer(4));
  ASSERT_TRUE(fifth);
  EXPECT_EQ(closed, (std::vector<int>{1, 0}));
  fifth->Busy();
  kept.reset();
  EXPECT_EQ(slots->Taken(), 3u);

  // Every connection busy: the new one is turned away, nobody is closed.
  EXPECT_FALSE(slots->TryAcquire(closer(5)));
  EXPECT_EQ(closed.size(), 2u);
  // A freed place is taken without closing anyone.
  busy.reset();
  EXPECT_EQ(slots->Taken(), 2u);
  EXPECT_TRUE(slots->TryAcquire(closer(6)));
  EXPECT_EQ(closed.size(), 2u);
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
        s = slots->TryAcquire([&] { closes.fetch_add(1); });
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
