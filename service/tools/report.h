// SPDX-License-Identifier: Apache-2.0
// The plain-text result of a ping, tcping, traceroute or MTR run, for a
// ticket or a chat: the tool, the target and the start time (UTC, ISO
// 8601), then one row per hop (or one for the target, for ping and tcping)
// in the columns of `mtr --report`, in at most 80 columns, each row
// followed by indented lines of at most 100 columns: its location,
// operator, AS and backbone, and the reasons its probes failed. Pure text,
// UTF-8; a CJK character counts two columns, as a terminal shows it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service::tools {

// The widths the text keeps to: the table, and the lines under its rows.
inline constexpr std::size_t kReportTableColumns = 80;
inline constexpr std::size_t kReportDetailColumns = 100;

struct ReportRow {
  int number = 0;                      // the hop (1 for ping's one row)
  std::vector<std::string> addresses;  // none: "???"
  int sent = 0;
  int received = 0;
  std::optional<double> last;
  double avg = 0, best = 0, worst = 0, stdev = 0;
  bool limited = false;  // loss not shared by later hops (marked, see MtrHop)
  std::string where;     // location · operator · AS · backbone; "" when unknown
  // Why probes failed, as the page says it: "!H 主机不可达", "连接被拒绝 (4 次)".
  std::vector<std::string> reasons;
};

// A row from the round trips of `sent` probes (the answered ones in
// `times`, in order): loss, last, average, best, worst and the sample
// standard deviation, as MtrHop reckons them.
ReportRow RowOfTimes(int number, std::vector<std::string> addresses, int sent, const std::vector<double>& times);

// "2027-01-01T02:03:04Z".
std::string UtcIsoTime(std::chrono::system_clock::time_point t);

// How many columns `text` takes in a terminal: two for each East Asian
// wide or full-width character, one for any other; a byte that is not
// UTF-8 counts one.
std::size_t DisplayWidth(std::string_view text);

struct ReportHead {
  std::string_view tool;    // "MTR"
  std::string_view target;  // "67.215.1.1", "127.0.0.1 端口 80"
  std::string_view host;    // the machine the probes ran from, for "HOST:"
  std::chrono::system_clock::time_point start;
};

// The whole text: a head of "工具", "目标" and "时间" lines, the column
// header, the rows, then each of `notes` on a line of its own. A row that
// got no answer shows "???"; its loss reads "--" when a later row
// answered (a hop that answers nobody, on a path that goes on), else
// 100.0%; a row that sent nothing has no loss ("--"). A row whose loss later hops do not share says so. An address or
// host name too long for its column takes a line of its own, with the
// numbers on the next.
std::string ReportText(const ReportHead& head, const std::vector<ReportRow>& rows,
                       const std::vector<std::string>& notes);

}  // namespace service::tools
