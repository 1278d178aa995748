// SPDX-License-Identifier: Apache-2.0
#include "service/tools/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace service::tools {
namespace {

std::string format(const char* fmt, double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

std::string padded(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

}  // namespace

ReportRow RowOfTimes(int number, std::vector<std::string> addresses, int sent, const std::vector<double>& times) {
  ReportRow r;
  r.number = number;
  r.addresses = std::move(addresses);
  r.sent = sent;
  r.received = static_cast<int>(times.size());
  if (times.empty()) return r;
  r.last = times.back();
  r.best = *std::min_element(times.begin(), times.end());
  r.worst = *std::max_element(times.begin(), times.end());
  double sum = 0;
  for (const double t : times) sum += t;
  r.avg = sum / static_cast<double>(times.size());
  if (times.size() > 1) {
    double sq = 0;
    for (const double t : times) sq += (t - r.avg) * (t - r.avg);
    r.stdev = std::sqrt(sq / static_cast<double>(times.size() - 1));
  }
  return r;
}

std::string UtcIsoTime(std::chrono::system_clock::time_point t) {
  // The calendar of <chrono>: no C library call (gmtime_r is not on every system).
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd(day);
  const hh_mm_ss<seconds> hms(secs - day);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

std::string ReportText(std::string_view tool, std::string_view target, std::chrono::system_clock::time_point start,
                       const std::vector<ReportRow>& rows, const std::vector<std::string>& notes) {
  std::size_t width = 20;
  for (const auto& r : rows) {
    for (const auto& a : r.addresses) width = std::max(width, a.size());
  }
  std::string s = "工具: ";
  s += tool;
  s += "\n目标: ";
  s += target;
  s += "\n时间: " + UtcIsoTime(start) + "\n";
  s += padded("HOST: pelkora-service", width + 8);
  s += "  Loss%   Snt   Last   Avg  Best  Wrst StDev  位置 · 运营商 · 骨干网\n";
  for (const auto& r : rows) {
    char number[16];
    std::snprintf(number, sizeof number, "%3d.|-- ", r.number);
    s += number;
    s += padded(r.addresses.empty() ? std::string("???") : r.addresses.front(), width);
    if (r.received == 0) {
      // Not 100 % loss: the hop answers nobody, the path goes on.
      s += "     --";
      s += format(" %5.0f", r.sent);
      s += "     --    --    --    --    --";
      s += "  (无响应)";
    } else {
      s += format(" %5.1f%%", r.sent > 0 ? 100.0 * (r.sent - r.received) / r.sent : 0);
      s += format(" %5.0f", r.sent);
      s += format(" %6.1f", r.last.value_or(0));
      s += format(" %5.1f", r.avg);
      s += format(" %5.1f", r.best);
      s += format(" %5.1f", r.worst);
      s += format(" %5.1f", r.stdev);
      if (!r.where.empty()) s += "  " + r.where;
      if (r.limited) s += "  (丢包只在这一跳：回应限速)";
    }
    s += '\n';
    for (std::size_t i = 1; i < r.addresses.size(); ++i) s += "    |-- " + r.addresses[i] + '\n';
  }
  for (const auto& n : notes) s += n + '\n';
  return s;
}

}  // namespace service::tools
