// SPDX-License-Identifier: Apache-2.0
#include "app/single_instance.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using app::RunningCopy;

// The argument is the reply code of a D-Bus RequestName call, or nullopt when there is no bus to
// ask.
TEST(GoesOnAfterRequestName, OnlyTheOwnerOrABusThatIsNotThere) {
  EXPECT_TRUE(app::GoesOnAfterRequestName(1u));   // primary owner
  EXPECT_TRUE(app::GoesOnAfterRequestName(4u));   // already the owner
  EXPECT_FALSE(app::GoesOnAfterRequestName(3u));  // another connection owns it
  EXPECT_FALSE(app::GoesOnAfterRequestName(2u));  // queued: still not ours
  // Having no reply counts as permission, so a missing bus does not keep the application from
  // running.
  EXPECT_TRUE(app::GoesOnAfterRequestName(std::nullopt));
}

TEST(GoesOnBeside, TheEarliestCopyThatIsNotEndingGoesOn) {
  // Lies between the other pids used, 200 and 900, so a row can set pid order against launch
  // order: pid 900 dated 50.0 beats 500 dated 100.0, though its pid is higher.
  constexpr long kSelf = 500;
  const struct {
    const char* name;
    // Each entry is pid, launch date if known, and whether that copy is ending; equal dates, or
    // one missing, leave the pids to decide.
    std::vector<RunningCopy> copies;
    bool goesOn;
  } cases[] = {
      {"alone", {{kSelf, 100.0, false}}, true},
      {"alone, not even listed", {}, true},
      {"an earlier copy", {{kSelf, 100.0, false}, {900, 50.0, false}}, false},
      {"a later copy", {{kSelf, 100.0, false}, {200, 150.0, false}}, true},
      {"an earlier copy that is ending", {{kSelf, 100.0, false}, {200, 50.0, true}}, true},
      // The login agent's copy has no launch date: the pids decide.
      {"an undated lower pid", {{kSelf, 100.0, false}, {200, std::nullopt, false}}, false},
      {"an undated higher pid", {{kSelf, 100.0, false}, {900, std::nullopt, false}}, true},
      {"undated ourselves", {{kSelf, std::nullopt, false}, {900, 50.0, false}}, true},
      {"started together", {{kSelf, 100.0, false}, {200, 100.0, false}}, false},
      {"started together, the lower pid", {{kSelf, 100.0, false}, {900, 100.0, false}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(app::GoesOnBeside(c.copies, kSelf), c.goesOn) << c.name;
}

}  // namespace
