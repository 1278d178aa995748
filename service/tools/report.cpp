// SPDX-License-Identifier: Apache-2.0
#include "service/tools/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "common/utf8.h"

namespace service::tools {
namespace {

// "  1.|-- ": the row's number, before the address column.
constexpr std::size_t kLead = 8;
// The numbers' columns, right-aligned as mtr prints them.
constexpr std::string_view kColumns = "  Loss%   Snt   Last   Avg  Best  Wrst StDev";
constexpr std::size_t kMinAddress = 20;
constexpr std::size_t kMaxAddress = kReportTableColumns - kLead - kColumns.size();
// The lines under a row start under its address.
constexpr std::string_view kIndent = "        ";

std::string format(const char* fmt, double v) {
  char buf[48];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// A time in a column of `width`: one decimal while it fits, whole
// milliseconds past that, so that a slow hop does not push the columns.
std::string timeColumn(double ms, int width) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%*.1f", width, ms);
  if (std::string_view(buf).size() > static_cast<std::size_t>(width))
    std::snprintf(buf, sizeof buf, "%*.0f", width, ms);
  return std::string(" ") + buf;
}

std::string padded(std::string s, std::size_t width) {
  const std::size_t w = DisplayWidth(s);
  if (w < width) s.append(width - w, ' ');
  return s;
}

// The code point at s[i] (of `n` bytes).
char32_t codePoint(std::string_view s, std::size_t i, std::size_t n) {
  const auto lead = static_cast<unsigned char>(s[i]);
  if (n == 1) return lead;
  char32_t c = lead & (0x7Fu >> n);
  for (std::size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
  return c;
}

bool wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
         (c >= 0x20000 && c <= 0x3FFFD);
}

// `text` cut into lines of at most `width` columns, each after `indent`:
// at the " · " between its parts where it can, else at a space, else
// between two characters.
std::vector<std::string> wrapped(std::string_view text, std::string_view indent, std::size_t width) {
  std::vector<std::string> lines;
  const std::size_t room = width - indent.size();
  while (!text.empty()) {
    if (DisplayWidth(text) <= room) {
      lines.push_back(std::string(indent) + std::string(text));
      break;
    }
    // The longest start that fits, and the last break inside it.
    std::size_t fits = 0, columns = 0, dotBreak = 0, spaceBreak = 0;
    for (std::size_t i = 0; i < text.size();) {
      std::size_t n = pelkora::Utf8SequenceLength(text, i);
      const std::size_t w = n == 0 ? 1 : wide(codePoint(text, i, n)) ? 2 : 1;
      if (n == 0) n = 1;
      if (columns + w > room) break;
      columns += w;
      i += n;
      fits = i;
      if (text.substr(0, i).ends_with(" ·")) dotBreak = i - 3;
      if (text[i - 1] == ' ') spaceBreak = i - 1;
    }
    std::size_t cut = dotBreak > 0 ? dotBreak : spaceBreak > 0 ? spaceBreak : fits;
    if (cut == 0) cut = std::max<std::size_t>(fits, 1);
    std::string_view line = text.substr(0, cut);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    lines.push_back(std::string(indent) + std::string(line));
    text.remove_prefix(cut);
    // What the break leaves at the next line's start.
    if (text.starts_with(" · ")) text.remove_prefix(std::string_view(" · ").size());
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
  return lines;
}

}  // namespace

std::size_t DisplayWidth(std::string_view text) {
  std::size_t w = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = pelkora::Utf8SequenceLength(text, i);
    if (n == 0) {
      ++w;
      ++i;
      continue;
    }
    w += wide(codePoint(text, i, n)) ? 2 : 1;
    i += n;
  }
  return w;
}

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

std::string ReportText(const ReportHead& head, const std::vector<ReportRow>& rows,
                       const std::vector<std::string>& notes) {
  std::size_t width = kMinAddress;
  for (const auto& r : rows) {
    for (const auto& a : r.addresses) width = std::max(width, std::min(DisplayWidth(a), kMaxAddress));
  }
  // What goes before the numbers' columns; on a line of its own when it
  // does not leave them room.
  const auto before = [&](std::string s) {
    if (DisplayWidth(s) <= kLead + width) return padded(std::move(s), kLead + width);
    return s + "\n" + std::string(kLead + width, ' ');
  };
  std::string s = "工具: ";
  s += head.tool;
  s += "\n目标: ";
  s += head.target;
  s += "\n时间: " + UtcIsoTime(head.start) + "\n";
  s += before("HOST: " + std::string(head.host));
  s += kColumns;
  s += '\n';
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ReportRow& r = rows[i];
    char number[16];
    std::snprintf(number, sizeof number, "%3d.|-- ", r.number);
    s += before(number + (r.addresses.empty() ? std::string("???") : r.addresses.front()));
    std::vector<std::string> details;
    if (r.sent == 0) {
      // Nothing went out (the tool failed first): no loss to speak of.
      s += "     --     0     --    --    --    --    --";
    } else if (r.received == 0) {
      // A hop that answers nobody while a later one answers is not loss on
      // the path: mtr's "--" would read as none, so it says so. The last
      // row, the target or the rest of a path that went quiet, lost all.
      const bool answeredLater = std::any_of(rows.begin() + static_cast<std::ptrdiff_t>(i) + 1, rows.end(),
                                             [](const ReportRow& later) { return later.received > 0; });
      if (answeredLater) {
        s += "     --";
        s += format(" %5.0f", r.sent);
        s += "     --    --    --    --    --";
        details.push_back("(无响应)");
      } else {
        s += format(" %5.1f%%", 100.0);
        s += format(" %5.0f", r.sent);
        s += "    0.0   0.0   0.0   0.0   0.0";
      }
    } else {
      s += format(" %5.1f%%", r.sent > 0 ? 100.0 * (r.sent - r.received) / r.sent : 0);
      s += format(" %5.0f", r.sent);
      s += timeColumn(r.last.value_or(0), 6);
      s += timeColumn(r.avg, 5);
      s += timeColumn(r.best, 5);
      s += timeColumn(r.worst, 5);
      s += timeColumn(r.stdev, 5);
      if (!r.where.empty()) details.push_back(r.where);
      if (r.limited) details.push_back("(丢包只在这一跳：回应限速)");
    }
    details.insert(details.end(), r.reasons.begin(), r.reasons.end());
    s += '\n';
    for (std::size_t a = 1; a < r.addresses.size(); ++a) s += "    |-- " + r.addresses[a] + '\n';
    for (const auto& d : details) {
      for (const auto& line : wrapped(d, kIndent, kReportDetailColumns)) s += line + '\n';
    }
  }
  for (const auto& n : notes) s += n + '\n';
  return s;
}

}  // namespace service::tools
