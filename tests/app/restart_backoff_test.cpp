// SPDX-License-Identifier: Apache-2.0
#include "app/restart_backoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(RestartBackoff, DoublesToTheCeilingAndStartsOverAfterAHealthyRun) {
  struct Case {
    const char* name;
    std::vector<std::chrono::steady_clock::duration> runs;
    std::vector<milliseconds> pauses;
  };
  const std::vector<Case> cases = {
      {"failed starts double",
       {{}, {}, {}, {}},
       {milliseconds(1000), milliseconds(2000), milliseconds(4000), milliseconds(8000)}},
      {"to the ceiling, not past it",
       {{}, {}, {}, {}, {}, {}, {}, {}},
       {milliseconds(1000), milliseconds(2000), milliseconds(4000), milliseconds(8000), milliseconds(16000),
        milliseconds(32000), milliseconds(60000), milliseconds(60000)}},
      {"short crashes count as failures",
       {seconds(5), seconds(59), seconds(1)},
       {milliseconds(1000), milliseconds(2000), milliseconds(4000)}},
      {"a healthy run starts over",
       {{}, {}, {}, seconds(60), {}},
       {milliseconds(1000), milliseconds(2000), milliseconds(4000), milliseconds(1000), milliseconds(2000)}},
      {"healthy runs in a row keep the first pause",
       {seconds(120), seconds(61), seconds(3600)},
       {milliseconds(1000), milliseconds(1000), milliseconds(1000)}},
  };
  for (const Case& c : cases) {
    RestartBackoff backoff(milliseconds(1000), milliseconds(60000), milliseconds(60000));
    for (std::size_t i = 0; i < c.runs.size(); ++i) {
      EXPECT_EQ(backoff.AfterRun(c.runs[i]), c.pauses[i]) << c.name << ", restart " << i;
    }
  }
}

TEST(RestartBackoff, ACeilingBelowTheFirstPauseHoldsFromTheSecond) {
  RestartBackoff backoff(milliseconds(500), milliseconds(300), seconds(60));
  EXPECT_EQ(backoff.AfterRun({}), milliseconds(500));
  EXPECT_EQ(backoff.AfterRun({}), milliseconds(300));
  EXPECT_EQ(backoff.AfterRun({}), milliseconds(300));
}

}  // namespace
}  // namespace app
