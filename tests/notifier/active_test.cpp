// SPDX-License-Identifier: Apache-2.0
#include "notifier/active.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace notifier {
namespace {

// A notifier with no platform behind it: only the shared reporting part.
class BareNotifier final : public ReportingNotifier {
 public:
  pelkora::Error Init() override {
    MakeActive();
    return {};
  }
  pelkora::Error Show(std::string_view, std::string_view, std::string_view, std::string_view) override { return {}; }
};

// Collects reports under a lock.
struct Reports {
  std::mutex mu;
  std::vector<std::string> got;
  pelkora::TextHandler Handler() {
    return [this](const std::string& r) {
      std::lock_guard<std::mutex> lock(mu);
      got.push_back(r);
    };
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mu);
    return std::exchange(got, {});
  }
};

TEST(OnNotificationButtonTest, ReachesTheActiveHandlerOnly) {
  Reports reports;
  BareNotifier n;
  n.SetOnClick(reports.Handler());
  onNotificationButton("before init");  // not active yet
  EXPECT_TRUE(reports.Take().empty());

  ASSERT_FALSE(n.Init());
  onNotificationButton("ip-8.8.8.8|button:Ping");
  onNotificationButton("");       // an empty report is still a report
  onNotificationButton(nullptr);  // and so is a missing one
  EXPECT_EQ(reports.Take(), (std::vector<std::string>{"ip-8.8.8.8|button:Ping", "", ""}));

  n.SetOnClick(nullptr);  // an empty handler drops reports
  onNotificationButton("dropped");
  EXPECT_TRUE(reports.Take().empty());
}

TEST(OnNotificationButtonTest, LaterInitTakesOverAndADestroyedNotifierIsForgotten) {
  Reports first, second;
  BareNotifier a;
  a.SetOnClick(first.Handler());
  ASSERT_FALSE(a.Init());
  {
    BareNotifier b;
    b.SetOnClick(second.Handler());
    ASSERT_FALSE(b.Init());
    onNotificationButton("to b");
  }
  // b is gone: nothing is active until a's Init runs again.
  onNotificationButton("to nobody");
  ASSERT_FALSE(a.Init());
  onNotificationButton("to a");
  EXPECT_EQ(first.Take(), std::vector<std::string>{"to a"});
  EXPECT_EQ(second.Take(), std::vector<std::string>{"to b"});
}

TEST(OnNotificationButtonTest, HeldReportsReachTheFirstHandlerInOrderOnItsThread) {
  // The answer that launched the application comes before its notifier.
  HoldReportsUntilHandled();
  onNotificationButton("launch-1");
  BareNotifier n;
  ASSERT_FALSE(n.Init());  // active, but no handler yet: still held
  onNotificationButton("launch-2");
  std::vector<std::string> got;
  std::vector<std::thread::id> ranOn;
  n.SetOnClick([&](const std::string& r) {
    got.push_back(r);
    ranOn.push_back(std::this_thread::get_id());
    // An answer arriving while the held ones go out queues behind them.
    if (r == "launch-1") onNotificationButton("during");
  });
  EXPECT_EQ(got, (std::vector<std::string>{"launch-1", "launch-2", "during"}));
  for (const auto& id : ranOn) EXPECT_EQ(id, std::this_thread::get_id());
  onNotificationButton("after");  // straight through again
  EXPECT_EQ(got.back(), "after");

  // Holding while a handler is reachable changes nothing; past the bound,
  // reports are dropped.
  HoldReportsUntilHandled();
  onNotificationButton("direct");
  EXPECT_EQ(got.back(), "direct");
  n.SetOnClick(nullptr);
  HoldReportsUntilHandled();
  for (std::size_t i = 0; i < kMaxHeldReports + 3; ++i) onNotificationButton(std::to_string(i).c_str());
  Reports reports;
  n.SetOnClick(reports.Handler());
  const std::vector<std::string> held = reports.Take();
  ASSERT_EQ(held.size(), kMaxHeldReports);
  EXPECT_EQ(held.front(), "0");
  EXPECT_EQ(held.back(), std::to_string(kMaxHeldReports - 1));
}

TEST(OnNotificationButtonTest, HandlerRunsOnTheCallingThreadOutsideTheLock) {
  BareNotifier n;
  ASSERT_FALSE(n.Init());
  std::thread::id ranOn;
  std::string inner;
  // The handler calls back in: replaces itself and reports again. Under a
  // held lock this would deadlock.
  n.SetOnClick([&](const std::string& r) {
    ranOn = std::this_thread::get_id();
    n.SetOnClick([&](const std::string& r2) { inner = r2; });
    onNotificationButton((r + " again").c_str());
  });
  std::thread answer([] { onNotificationButton("ip-1.1.1.1"); });
  const std::thread::id answerId = answer.get_id();
  answer.join();
  EXPECT_EQ(ranOn, answerId);
  EXPECT_EQ(inner, "ip-1.1.1.1 again");
}

TEST(OnNotificationButtonTest, ReportIsCopiedBeforeTheHandlerRuns) {
  BareNotifier n;
  ASSERT_FALSE(n.Init());
  std::string seen;
  std::string buffer = "ip-9.9.9.9";
  n.SetOnClick([&](const std::string& r) {
    buffer.assign(buffer.size(), 'x');  // the caller's text changes under it
    seen = r;
  });
  onNotificationButton(buffer.c_str());
  EXPECT_EQ(seen, "ip-9.9.9.9");
}

// Answers arrive on threads of their own while start-up publishes notifiers and
// handlers. Each handler checks that it sees its own state whole; a torn or
// freed handler shows up here or under the sanitizers.
TEST(OnNotificationButtonConcurrentTest, AnswersSeeNothingOrAWholeHandler) {
  constexpr int kAnswerThreads = 4;
  constexpr int kAnswersEach = 2000;
  std::atomic<int> handled{0};
  std::atomic<bool> torn{false};
  const auto makeHandler = [&](std::string tag) {
    // Several answer threads may run one handler at once, so it only reads
    // what it captured.
    return [&, tag = std::move(tag)](const std::string& report) {
      const std::string copy = tag;  // reads the captured state
      if (copy.size() != 64 || report != "ip-8.8.8.8|button:Trace") torn = true;
      handled.fetch_add(1, std::memory_order_relaxed);
    };
  };

  BareNotifier a, b;
  std::atomic<bool> stop{false};
  std::vector<std::thread> answers;
  for (int t = 0; t < kAnswerThreads; ++t) {
    answers.emplace_back([] {
      for (int i = 0; i < kAnswersEach; ++i) onNotificationButton("ip-8.8.8.8|button:Trace");
    });
  }
  std::thread publisher([&] {
    for (int i = 0; !stop.load(); ++i) {
      BareNotifier& n = i % 2 ? a : b;
      n.SetOnClick(i % 5 == 0 ? pelkora::TextHandler() : makeHandler(std::string(64, 'a' + i % 26)));
      ASSERT_FALSE(n.Init());
    }
  });
  for (auto& t : answers) t.join();
  stop = true;
  publisher.join();
  EXPECT_FALSE(torn.load());

  // Once published, every answer arrives.
  const int before = handled.load();
  a.SetOnClick(makeHandler(std::string(64, 'z')));
  ASSERT_FALSE(a.Init());
  onNotificationButton("ip-8.8.8.8|button:Trace");
  EXPECT_EQ(handled.load(), before + 1);
}

}  // namespace
}  // namespace notifier
