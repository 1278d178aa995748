// SPDX-License-Identifier: Apache-2.0
#include "common/glib_loop.h"

#include <glib.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/glib_loop_thread.h"

namespace pelkora {
namespace {

using namespace std::chrono_literals;

using pelkora::test_support::LoopThread;

TEST(RunOnLoop, RunsOnTheLoopThreadAndWaits) {
  LoopThread loop;
  std::thread::id ranOn;
  int value = 0;
  EXPECT_TRUE(RunOnLoop([&] {
    ranOn = std::this_thread::get_id();
    value = 42;
  }));
  EXPECT_EQ(ranOn, loop.id());
  EXPECT_EQ(value, 42);

  // From inside the loop a nested call runs directly instead of deadlocking.
  bool nested = false;
  EXPECT_TRUE(RunOnLoop([&] { EXPECT_TRUE(RunOnLoop([&] { nested = true; }, 100ms)); }));
  EXPECT_TRUE(nested);
}

TEST(RunOnLoop, WithoutALoopTimesOutAndNeverRunsTheWorkLater) {
  std::atomic<bool> ran{false};
  EXPECT_FALSE(RunOnLoop([&] { ran = true; }, 50ms));
  // A loop that turns up later finds the call dropped.
  {
    LoopThread loop;
    EXPECT_TRUE(RunOnLoop([] {}));  // everything queued before has been dispatched
  }
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace pelkora
