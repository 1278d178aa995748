// SPDX-License-Identifier: Apache-2.0
#include "service/http/chart.h"

#include <regex>
#include <vector>

#include <gtest/gtest.h>

namespace service::http {
namespace {

// The x positions of the numbers under the points.
std::vector<double> NumberPositions(const std::string& svg, std::vector<int>& numbers) {
  std::vector<double> xs;
  static const std::regex label("<text x=\"([0-9.]+)\" y=\"212\" text-anchor=\"middle\">([0-9]+)</text>");
  for (std::sregex_iterator it(svg.begin(), svg.end(), label), end; it != end; ++it) {
    xs.push_back(std::stod((*it)[1]));
    numbers.push_back(std::stoi((*it)[2]));
  }
  return xs;
}

// However many echoes, the numbers under the chart keep clear of each other
// at the largest size the stylesheet gives them; a few are all numbered.
TEST(Chart, PointNumbersNeverCrowd) {
  struct Case {
    std::size_t points;
    std::vector<int> first;  // the first numbers shown
    std::size_t shown;
  };
  const Case cases[] = {{4, {1, 2, 3, 4}, 4}, {12, {1, 2, 3}, 12}, {20, {2, 4, 6}, 10}, {100, {1, 10, 20}, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.points);
    std::vector<std::optional<double>> series(c.points, 5.0);
    series[1] = std::nullopt;  // a loss is numbered as any other point
    std::vector<int> numbers;
    const std::vector<double> xs = NumberPositions(ChartSvg(series), numbers);
    ASSERT_EQ(xs.size(), c.shown);
    EXPECT_TRUE(std::equal(c.first.begin(), c.first.end(), numbers.begin()));
    for (std::size_t i = 1; i < xs.size(); ++i) EXPECT_GE(xs[i] - xs[i - 1], 44) << numbers[i];
  }
  EXPECT_EQ(ChartSvg({}), "");
}

}  // namespace
}  // namespace service::http
