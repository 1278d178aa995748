// SPDX-License-Identifier: Apache-2.0
#include "notifier/permission.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace notifier {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Posts made while the question shows wait for the answer and then go in
// order, also after a refusal (the system refuses each itself); once
// answered, posts go at once until the next request.
TEST(PermissionGate, HoldsPostsUntilTheAnswerThenRunsThemInOrder) {
  for (const bool granted : {true, false}) {
    SCOPED_TRACE(granted);
    PermissionGate gate;
    std::vector<std::string> ran;
    gate.Submit([&] { ran.push_back("a"); }, [&] { ran.push_back("dropped a"); });
    gate.Submit([&] { ran.push_back("b"); }, [&] { ran.push_back("dropped b"); });
    EXPECT_THAT(ran, IsEmpty());
    EXPECT_EQ(gate.Answered(), std::nullopt);
    gate.Answer(granted);
    EXPECT_THAT(ran, ElementsAre("a", "b"));
    gate.Submit([&] { ran.push_back("c"); }, nullptr);
    EXPECT_THAT(ran, ElementsAre("a", "b", "c"));
    gate.Ask();
    gate.Submit([&] { ran.push_back("d"); }, nullptr);
    EXPECT_THAT(ran, ElementsAre("a", "b", "c"));
    gate.Answer(granted);
    EXPECT_THAT(ran, ElementsAre("a", "b", "c", "d"));
  }
}

// A question nobody answers holds a bounded number of posts: the oldest
// give way and are told so.
TEST(PermissionGate, HoldsABoundedNumberOfPosts) {
  PermissionGate gate;
  int ran = 0;
  std::vector<std::size_t> dropped;
  for (std::size_t i = 0; i < PermissionGate::kMaxHeld + 3; ++i) {
    gate.Submit([&] { ++ran; }, [&dropped, i] { dropped.push_back(i); });
  }
  EXPECT_THAT(dropped, ElementsAre(0u, 1u, 2u));
  gate.Answer(true);
  EXPECT_EQ(ran, static_cast<int>(PermissionGate::kMaxHeld));
}

// A refusal is told once while refusals follow one another, and at once to
// a handler installed after it; an allow in between makes the next refusal
// news again.
TEST(PermissionGate, ARefusalIsToldOnceAndToALateHandler) {
  PermissionGate gate;
  int told = 0;
  gate.OnRefused([&] { ++told; });
  gate.Answer(true);
  EXPECT_EQ(told, 0);
  gate.Answer(false);
  gate.Ask();
  gate.Answer(false);
  EXPECT_EQ(told, 1);
  int late = 0;
  gate.OnRefused([&] { ++late; });
  EXPECT_EQ(late, 1);
  gate.Answer(true);
  gate.Answer(false);
  EXPECT_EQ(late, 2);
}

}  // namespace
}  // namespace notifier
