// SPDX-License-Identifier: Apache-2.0
// The route lab as the system's traceroute sees it: each router answers
// from its own address, in order, in both families, and a router told to
// be silent answers nothing.
#include "tests/support/route_lab.h"

#include <gtest/gtest.h>

#include <sstream>

namespace pelkora::testing {
namespace {

// The address of each hop line of `traceroute -n -q 1`, "*" for none.
std::vector<std::string> hopsOf(const std::string& out) {
  std::vector<std::string> hops;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    int n = 0;
    std::string who;
    if (words >> n >> who) hops.push_back(who);
  }
  return hops;
}

TEST(RouteLab, TracerouteSeesEachRouterInBothFamilies) {
  RouteLabOptions options;
  options.hops[1].silent = true;
  auto lab = RouteLab::Make(options);
  ASSERT_TRUE(lab) << lab.error().message();
  RouteLab& l = *lab.value();
  for (const bool v6 : {false, true}) {
    std::string out;
    const std::string target = v6 ? l.TargetV6() : l.TargetV4();
    ASSERT_EQ(RunCapture(l.In(0, {"traceroute", "-n", "-q", "1", "-w", "1", "-m", "8", v6 ? "-6" : "-4", target}), out),
              0)
        << out;
    std::vector<std::string> want;
    for (int i = 1; i <= l.Hops(); ++i) want.push_back(i == 2 ? "*" : v6 ? l.Hop(i).v6 : l.Hop(i).v4);
    EXPECT_EQ(hopsOf(out), want) << out;
  }
}

}  // namespace
}  // namespace pelkora::testing
