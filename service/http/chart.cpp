// SPDX-License-Identifier: Apache-2.0
#include "service/http/chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace service::http {
namespace {

// 1, 2 or 5 times a power of ten, at least v.
double niceCeiling(double v) {
  if (!(v > 0)) return 1;
  const double p = std::pow(10.0, std::floor(std::log10(v)));
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * p >= v * 0.999999) return m * p;
  }
  return 10 * p;
}

}  // namespace

std::string ChartSvg(const std::vector<std::optional<double>>& series) {
  if (series.empty()) return "";
  // Room for the labels at the largest size the stylesheet gives them (22
  // units, at 360 px).
  constexpr double W = 640, H = 220, left = 84, right = 12, top = 36, bottom = 38;
  double slowest = 0;
  for (const auto& v : series) {
    if (v) slowest = std::max(slowest, *v);
  }
  const double ceiling = niceCeiling(slowest > 0 ? slowest : 1);
  const double step = (W - left - right) / static_cast<double>(series.size());
  // Every point numbered while the numbers fit; else every 2nd, 5th, 10th...
  std::size_t every = 1;
  for (const std::size_t k : {1, 2, 5, 10, 20, 50, 100}) {
    every = k;
    if (step * static_cast<double>(k) >= 44) break;
  }
  const auto x = [&](std::size_t i) { return left + (static_cast<double>(i) + 0.5) * step; };
  const auto y = [&](double v) { return top + (H - top - bottom) * (1 - v / ceiling); };
  std::string s;
  char buf[200];
  std::snprintf(buf, sizeof buf, "<svg class=\"chart\" viewBox=\"0 0 %.0f %.0f\" role=\"img\" aria-label=\"延迟图\">",
                W, H);
  s += buf;
  for (const double f : {0.0, 0.5, 1.0}) {
    std::snprintf(buf, sizeof buf,
                  "<line class=\"ax\" x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\"/>"
                  "<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\" dominant-baseline=\"central\">",
                  left, y(ceiling * f), W - right, y(ceiling * f), left - 6, y(ceiling * f));
    s += buf;
    std::snprintf(buf, sizeof buf, "%g", ceiling * f);
    s += std::string(buf) + "</text>";
  }
  // The axis's unit, over its numbers.
  std::snprintf(buf, sizeof buf,
                "<text x=\"%.0f\" y=\"12\" text-anchor=\"end\" dominant-baseline=\"central\">ms</text>", left - 6);
  s += buf;
  std::string points;
  for (std::size_t i = 0; i < series.size(); ++i) {
    if (!series[i]) continue;
    std::snprintf(buf, sizeof buf, "%.1f,%.1f ", x(i), y(*series[i]));
    points += buf;
  }
  if (!points.empty()) {
    points.pop_back();
    s += "<polyline class=\"ln\" points=\"" + points + "\"/>";
  }
  for (std::size_t i = 0; i < series.size(); ++i) {
    if (series[i]) {
      std::snprintf(buf, sizeof buf, "<circle class=\"pt\" cx=\"%.1f\" cy=\"%.1f\" r=\"4\"/>", x(i), y(*series[i]));
    } else {
      std::snprintf(buf, sizeof buf, "<text class=\"ls\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">✕</text>", x(i),
                    y(0) + 5);
    }
    s += buf;
    // The first point too, where its number keeps clear of the next one's.
    const bool first = i == 0 && static_cast<double>(every - 1) * step >= 44;
    if ((i + 1) % every != 0 && !first) continue;
    std::snprintf(buf, sizeof buf, "<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%zu</text>", x(i), H - 8, i + 1);
    s += buf;
  }
  s += "</svg>\n";
  return s;
}

}  // namespace service::http
