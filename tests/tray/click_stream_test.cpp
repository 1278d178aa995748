// SPDX-License-Identifier: Apache-2.0
#include "tray/click_stream.h"

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace tray {
namespace {

using namespace std::chrono_literals;

TEST(ClickStream, OfferWithoutReceiverIsLost) {
  ClickStream s;
  EXPECT_FALSE(s.Offer());
  // A later receiver does not get the lost click.
  std::array<ClickStream*, 1> streams{&s};
  EXPECT_EQ(WaitAnyFor(streams, 20ms), std::nullopt);
}

TEST(ClickStream, WaitingReceiverGetsTheIndexOfTheClickedStream) {
  ClickStream a, b, c;
  std::array<ClickStream*, 3> streams{&a, &b, &c};
  for (std::size_t want = 0; want < streams.size(); ++want) {
    std::atomic<bool> delivered{false};
    std::thread clicker([&] {
      // Retry until the receiver is attached; each miss is a lost click.
      while (!streams[want]->Offer()) std::this_thread::sleep_for(1ms);
      delivered = true;
    });
    EXPECT_EQ(WaitAny(streams), want);
    clicker.join();
    EXPECT_TRUE(delivered);
  }
}

TEST(ClickStream, OneReceiverTakesExactlyOneOfTwoRacingClicks) {
  for (int round = 0; round < 200; ++round) {
    ClickStream a, b;
    std::array<ClickStream*, 2> streams{&a, &b};
    std::atomic<bool> go{false};
    std::atomic<int> accepted{0};
    auto click = [&](ClickStream& s) {
      while (!go) std::this_thread::yield();
      if (s.Offer()) ++accepted;
    };
    std::optional<std::size_t> got;
    std::thread receiver([&] { got = WaitAnyFor(streams, 2s); });
    // Give the receiver time to attach, then click both at once.
    std::this_thread::sleep_for(1ms);
    std::thread ta(click, std::ref(a)), tb(click, std::ref(b));
    go = true;
    ta.join();
    tb.join();
    receiver.join();
    if (accepted == 0) {
      EXPECT_EQ(got, std::nullopt);  // the receiver was not attached yet
      continue;
    }
    EXPECT_EQ(accepted, 1);
    ASSERT_TRUE(got.has_value());
  }
}

TEST(ClickStream, NothingIsQueuedBetweenWaits) {
  ClickStream s;
  std::array<ClickStream*, 1> streams{&s};
  std::thread clicker([&] {
    while (!s.Offer()) std::this_thread::sleep_for(1ms);
  });
  EXPECT_EQ(WaitAny(streams), 0u);
  clicker.join();
  // Busy: clicks now find no receiver and are dropped, not kept for later.
  EXPECT_FALSE(s.Offer());
  EXPECT_FALSE(s.Offer());
  EXPECT_EQ(WaitAnyFor(streams, 20ms), std::nullopt);
}

}  // namespace
}  // namespace tray
