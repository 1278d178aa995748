// SPDX-License-Identifier: Apache-2.0
// The latency chart of a ping or tcping page, as inline SVG.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace service::http {

// The times in milliseconds as a line chart: a dot per answer, a cross on
// the axis per loss (nullopt), the y axis from 0 to 1, 2 or 5 times a power
// of ten above the slowest (its numbers in ms), the points numbered below (the first and every
// k-th, k as small as lets the numbers fit). "" for no times.
std::string ChartSvg(const std::vector<std::optional<double>>& series);

}  // namespace service::http
