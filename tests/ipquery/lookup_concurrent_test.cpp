// SPDX-License-Identifier: Apache-2.0
// Lookups from several threads at once through one client.

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipquery/ipquery.h"
#include "tests/ipquery/lookup_fixture.h"

namespace {

using nlohmann::json;

class ConcurrentLookup : public ipquery_test::ServiceTest {};

TEST_F(ConcurrentLookup, EachThreadGetsItsOwnRecordOverReusedConnections) {
  constexpr int kThreads = 6;
  constexpr int kPerThread = 10;
  auto address = [](int t, int i) { return "10." + std::to_string(t) + ".0." + std::to_string(i); };
  // Every address has a record of its own, so that a reply handed to the
  // wrong lookup shows.
  json replies = json::object();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      replies[address(t, i)] = {{"json", {{"ret", t * 100 + i}, {"data", {{"city", address(t, i)}}}}}};
    }
  }
  ASSERT_FALSE(service().SetScript(json{{"replies", replies}}.dump()));

  ipquery::Client client(options());
  std::vector<std::vector<std::string>> failures(kThreads);  // one slot per thread
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto got = client.Get(address(t, i));
        if (!got.ok()) {
          failures[t].push_back(address(t, i) + ": " + got.error().message());
        } else if (got.value().Ret != t * 100 + i || got.value().Data.City != address(t, i)) {
          failures[t].push_back(address(t, i) + ": got the record of " + got.value().Data.City);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& list : failures) {
    for (const auto& f : list) ADD_FAILURE() << f;
  }

  const json s = stats();
  EXPECT_EQ(s["requests"].size(), static_cast<std::size_t>(kThreads * kPerThread));
  // At most one connection per lookup running at the same time.
  EXPECT_GE(s["connections"].get<int>(), 1);
  EXPECT_LE(s["connections"].get<int>(), kThreads);
}

}  // namespace
