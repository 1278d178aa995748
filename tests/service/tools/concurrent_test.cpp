// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "address/address.h"
#include "process_support.h"
#include "service/tools/limiter.h"
#include "service/tools/process.h"

namespace service::tools {
namespace {

TEST(RunLimiterTest, CapsOverallAndPerClient) {
  auto limiter = RunLimiter::Make(3, 2);
  auto a1 = limiter->TryAcquire("a");
  auto a2 = limiter->TryAcquire("a");
  ASSERT_TRUE(a1 && a2);
  EXPECT_FALSE(limiter->TryAcquire("a"));  // per client
  auto b1 = limiter->TryAcquire("b");
  ASSERT_TRUE(b1);
  EXPECT_FALSE(limiter->TryAcquire("c"));  // overall
  EXPECT_EQ(limiter->Running(), 3u);

  a1.reset();
  EXPECT_EQ(limiter->Running(), 2u);
  auto c1 = limiter->TryAcquire("c");
  ASSERT_TRUE(c1);

  // A moved slot is held once and freed once.
  RunLimiter::Slot moved = std::move(*c1);
  c1.reset();
  EXPECT_EQ(limiter->Running(), 3u);
  moved = std::move(*a2);  // frees c's slot, takes a's
  EXPECT_EQ(limiter->Running(), 2u);
  EXPECT_TRUE(limiter->TryAcquire("c"));
}

TEST(RunLimiterTest, SlotKeepsItsLimiterAlive) {
  auto limiter = RunLimiter::Make(1, 1);
  std::optional<RunLimiter::Slot> slot = limiter->TryAcquire("a");
  std::weak_ptr<RunLimiter> weak = limiter;
  limiter.reset();
  EXPECT_FALSE(weak.expired());
  slot.reset();
  EXPECT_TRUE(weak.expired());
}

TEST(RunLimiterTest, ClientsAreTheirAddressesPrefixes) {
  const auto key = [](const char* text, unsigned v4 = 32, unsigned v6 = 64) {
    return ClientKey(pelkora::ParseAddress(text).value(), v4, v6);
  };
  // IPv4 by /32, IPv6 by /64 unless told otherwise.
  EXPECT_NE(key("192.0.2.1"), key("192.0.2.2"));
  EXPECT_EQ(key("192.0.2.1", 24), key("192.0.2.200", 24));
  EXPECT_NE(key("192.0.2.1", 24), key("192.0.3.1", 24));
  EXPECT_EQ(key("2001:db8:1:2::1"), key("2001:db8:1:2:ffff:ffff:ffff:ffff"));
  EXPECT_NE(key("2001:db8:1:2::1"), key("2001:db8:1:3::1"));
  EXPECT_EQ(key("2001:db8:1:2::1", 32, 48), key("2001:db8:1:3::1", 32, 48));
  EXPECT_NE(key("2001:db8:1:2::1", 32, 128), key("2001:db8:1:2::2", 32, 128));
  // An IPv4-mapped peer (a dual-stack socket) is its IPv4 address.
  EXPECT_EQ(key("::ffff:192.0.2.1"), key("192.0.2.1"));
  // One IPv6 host holding its whole /64 gets one client's runs.
  auto limiter = RunLimiter::Make(8, 2);
  std::vector<RunLimiter::Slot> held;
  int admitted = 0;
  for (int i = 1; i <= 8; ++i) {
    const std::string a = "2001:db8::" + std::to_string(i);
    if (auto slot = limiter->TryAcquire(key(a.c_str()))) {
      held.push_back(std::move(*slot));
      ++admitted;
    }
  }
  EXPECT_EQ(admitted, 2);
}

TEST(RunLimiterTest, ZeroCapsAdmitNothing) {
  EXPECT_FALSE(RunLimiter::Make(0, 5)->TryAcquire("a"));
  EXPECT_FALSE(RunLimiter::Make(5, 0)->TryAcquire("a"));
}

// Many threads take and drop slots; the runs each holder counts never pass
// either cap, and every slot comes back.
TEST(RunLimiterTest, CapsHoldAcrossThreads) {
  constexpr std::size_t kTotal = 5, kPerClient = 2;
  auto limiter = RunLimiter::Make(kTotal, kPerClient);
  std::mutex mu;
  std::map<std::string, std::size_t> held;                  // guarded by mu
  std::size_t heldTotal = 0;                                // guarded by mu
  std::size_t maxTotal = 0, maxPerClient = 0, granted = 0;  // guarded by mu

  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      const std::string client = "client-" + std::to_string(t % 4);
      for (int i = 0; i < 2000; ++i) {
        auto slot = limiter->TryAcquire(client);
        if (!slot) continue;
        {
          std::lock_guard lock(mu);
          ++granted;
          maxPerClient = std::max(maxPerClient, ++held[client]);
          maxTotal = std::max(maxTotal, ++heldTotal);
        }
        std::this_thread::yield();
        {
          std::lock_guard lock(mu);
          --held[client];
          --heldTotal;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(maxTotal, kTotal);
  EXPECT_LE(maxPerClient, kPerClient);
  EXPECT_GT(granted, 0u);
  EXPECT_EQ(limiter->Running(), 0u);
  EXPECT_EQ(limiter->TryAcquire("x").has_value(), true);
}

// Pipes made for one run never reach another run's child, whichever thread
// starts them.
TEST(ToolProcessConcurrentTest, SimultaneousStartsLeakNoPipes) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 4; ++i) {
        auto p = ToolProcess::Start({TEST_CHILD, "fds"});
        if (!p) {
          ++failures;
          continue;
        }
        std::string out;
        testing::ReadToEof(p.value().OutputFd(), out);
        const auto status = testing::WaitExit(p.value());
        if (out != "fds 0 1 2\n" || !status || *status != 0) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace service::tools
