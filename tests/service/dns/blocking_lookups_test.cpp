// SPDX-License-Identifier: Apache-2.0
// The blocking lookups with calls that block until the test lets them go:
// the deadline kept whatever the call does, a late answer dropped, the
// bounds on open questions and on calls at once, and a stop that waits for
// a call in progress and answers nothing more.
#include "service/dns/blocking_lookups.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/service/dns/answers.h"

namespace service::dns {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Calls that block while the gate is shut.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;  // guarded by mu
  int inside = 0;     // guarded by mu: calls blocked now
  int most = 0;       // guarded by mu: the most blocked at once
  int calls = 0;      // guarded by mu
  void pass() {
    std::unique_lock lock(mu);
    ++calls;
    ++inside;
    most = std::max(most, inside);
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    --inside;
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  bool waitInside(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [&] { return inside >= n; });
  }
};

BlockingCalls gated(const std::shared_ptr<Gate>& gate) {
  BlockingCalls c;
  c.reverse = [gate](const pelkora::Address16&) {
    gate->pass();
    ReverseAnswer a;
    a.kind = ReverseAnswer::Kind::Name;
    a.name = "late.lab.test";
    return a;
  };
  c.forward = [gate](const std::string& name, bool) {
    gate->pass();
    ForwardAnswer a;
    a.kind = ForwardAnswer::Kind::Addresses;
    a.addresses.push_back(*pelkora::ParseAddress(name == "www.lab.test" ? "203.0.113.9" : "198.51.100.1"));
    return a;
  };
  return c;
}

using testing::Answers;

TEST(BlockingLookups, AnswersOnItsOwnThreadWithAsManyCallsAtOnceAsItHasWorkers) {
  auto gate = std::make_shared<Gate>();
  BlockingOptions o;
  o.workers = 3;
  o.deadline = 5s;
  auto lookups = BlockingLookups::Start(gated(gate), o);
  ASSERT_TRUE(lookups) << lookups.error().message();
  std::vector<std::unique_ptr<Answers<ForwardAnswer>>> answers;
  for (int i = 0; i < 5; ++i) {
    answers.push_back(std::make_unique<Answers<ForwardAnswer>>());
    lookups.value()->Forward(i == 0 ? "www.lab.test" : "other.lab.test", false, answers.back()->Done());
  }
  ASSERT_TRUE(gate->waitInside(3));
  std::this_thread::sleep_for(100ms);
  gate->release();
  for (auto& a : answers) {
    ASSERT_TRUE(a->Get());
    std::lock_guard lock(a->mu);
    ASSERT_EQ(a->got.size(), 1u);
    EXPECT_EQ(a->got[0].kind, ForwardAnswer::Kind::Addresses);
    EXPECT_NE(a->thread, std::this_thread::get_id());
  }
  EXPECT_EQ(pelkora::AddressText(answers[0]->got[0].addresses.at(0)), "203.0.113.9");
  std::lock_guard lock(gate->mu);
  EXPECT_EQ(gate->most, 3);
  EXPECT_EQ(gate->calls, 5);
}

TEST(BlockingLookups, TheDeadlineIsKeptWhileTheCallBlocksAndItsLateAnswerIsDropped) {
  auto gate = std::make_shared<Gate>();
  BlockingOptions o;
  o.workers = 1;
  o.deadline = 300ms;
  auto lookups = BlockingLookups::Start(gated(gate), o);
  ASSERT_TRUE(lookups);
  const auto start = Clock::now();
  Answers<ReverseAnswer> asked;   // its call blocks
  Answers<ForwardAnswer> queued;  // waits for the one worker
  lookups.value()->Reverse(*pelkora::ParseAddress("203.0.113.1"), asked.Done());
  ASSERT_TRUE(gate->waitInside(1));
  lookups.value()->Forward("www.lab.test", false, queued.Done());
  ASSERT_TRUE(asked.Get());
  ASSERT_TRUE(queued.Get());
  EXPECT_EQ(asked.got.at(0).kind, ReverseAnswer::Kind::Failed);
  EXPECT_EQ(queued.got.at(0).kind, ForwardAnswer::Kind::Failed);
  EXPECT_EQ(queued.got.at(0).why, "no answer in time");
  EXPECT_GE(asked.at - start, 300ms);
  EXPECT_LT(asked.at - start, 2s);

  // The call comes back after its deadline: nothing more is said, and the
  // question that timed out while it waited is never asked.
  gate->release();
  Answers<ForwardAnswer> next;
  lookups.value()->Forward("www.lab.test", false, next.Done());
  ASSERT_TRUE(next.Get());
  EXPECT_EQ(next.got.at(0).kind, ForwardAnswer::Kind::Addresses);
  EXPECT_EQ(asked.Count(), 1u);
  EXPECT_EQ(queued.Count(), 1u);
  std::lock_guard lock(gate->mu);
  EXPECT_EQ(gate->calls, 2);
}

TEST(BlockingLookups, OpenQuestionsAreBoundedAndARefusalIsAnsweredAtOnce) {
  auto gate = std::make_shared<Gate>();
  BlockingOptions o;
  o.workers = 2;
  o.maxPending = 3;
  o.deadline = 5s;
  auto lookups = BlockingLookups::Start(gated(gate), o);
  ASSERT_TRUE(lookups);
  std::vector<std::unique_ptr<Answers<ReverseAnswer>>> open;
  for (int i = 0; i < 3; ++i) {
    open.push_back(std::make_unique<Answers<ReverseAnswer>>());
    lookups.value()->Reverse(*pelkora::ParseAddress("203.0.113.2"), open.back()->Done());
  }
  Answers<ForwardAnswer> refused;
  lookups.value()->Forward("www.lab.test", false, refused.Done());
  ASSERT_EQ(refused.Count(), 1u);
  EXPECT_EQ(refused.thread, std::this_thread::get_id());
  EXPECT_EQ(refused.got[0].kind, ForwardAnswer::Kind::Failed);
  EXPECT_EQ(refused.got[0].why, "too many lookups at once");
  gate->release();
  for (auto& a : open) ASSERT_TRUE(a->Get());
  Answers<ForwardAnswer> again;
  lookups.value()->Forward("www.lab.test", false, again.Done());
  ASSERT_TRUE(again.Get());
  EXPECT_EQ(again.got.at(0).kind, ForwardAnswer::Kind::Addresses);
}

TEST(BlockingLookups, StoppingWaitsForACallInProgressAndAnswersNothingMore) {
  auto gate = std::make_shared<Gate>();
  BlockingOptions o;
  o.workers = 2;
  o.deadline = 10s;
  auto lookups = BlockingLookups::Start(gated(gate), o);
  ASSERT_TRUE(lookups);
  Answers<ReverseAnswer> blocked;
  Answers<ForwardAnswer> alsoBlocked;
  lookups.value()->Reverse(*pelkora::ParseAddress("203.0.113.3"), blocked.Done());
  lookups.value()->Forward("www.lab.test", false, alsoBlocked.Done());
  ASSERT_TRUE(gate->waitInside(2));
  std::thread opener([gate] {
    std::this_thread::sleep_for(200ms);
    gate->release();
  });
  const auto start = Clock::now();
  lookups.value().reset();
  EXPECT_GE(Clock::now() - start, 150ms);  // it waited for the calls
  opener.join();
  EXPECT_EQ(blocked.Count(), 0u);
  EXPECT_EQ(alsoBlocked.Count(), 0u);
}

TEST(BlockingLookups, ItNeedsBothCallsAndAWorker) {
  EXPECT_FALSE(BlockingLookups::Start(BlockingCalls{}, BlockingOptions{}));
  BlockingOptions none;
  none.workers = 0;
  EXPECT_FALSE(BlockingLookups::Start(gated(std::make_shared<Gate>()), none));
}

}  // namespace
}  // namespace service::dns
