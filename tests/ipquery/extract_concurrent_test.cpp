// SPDX-License-Identifier: Apache-2.0
// The searches and tests run from several threads at once, as the clipboard
// task and lookup tasks may; results must not depend on the other threads.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ipquery/ipquery.h"

namespace {

struct Outcome {
  std::string_view v4;
  std::string_view v6;
  bool private4 = false;
  bool private6 = false;

  bool operator==(const Outcome&) const = default;
};

Outcome run(std::string_view text) {
  Outcome o;
  o.v4 = ipquery::IPv4Pattern.FindString(text);
  o.v6 = ipquery::ExtractIPv6(text);
  o.private4 = ipquery::IsPrivateIP(o.v4);
  o.private6 = ipquery::IsPrivateIPv6(o.v6);
  return o;
}

TEST(ExtractConcurrentTest, ThreadsShareThePattern) {
  const std::vector<std::string> texts = {
      "server 10.1.2.3 port 22", "ping fe80::1%en0", "服务器8.8.8.8端口",  "v1.2.3.4 fd00::2",
      "12:30:45 and 172.16.0.1", "none here",        "::ffff:192.168.1.1", std::string(5000, '1') + ".2.3.4 ::1",
  };
  std::vector<Outcome> want;
  for (const auto& t : texts) want.push_back(run(t));

  constexpr int kThreads = 4;
  std::vector<int> mismatches(kThreads, 0);  // each thread writes only its own slot
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2000; ++round) {
        const std::size_t i = static_cast<std::size_t>(round + t) % texts.size();
        if (!(run(texts[i]) == want[i])) ++mismatches[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
  EXPECT_EQ(want[0].v4, "10.1.2.3");
  EXPECT_TRUE(want[0].private4);
  EXPECT_EQ(want[1].v6, "fe80::1");
  EXPECT_TRUE(want[1].private6);
}

}  // namespace
