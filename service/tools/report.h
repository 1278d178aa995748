// SPDX-License-Identifier: Apache-2.0
// The plain-text result of a ping, tcping, traceroute or MTR run, for a
// ticket or a chat: the tool, the target and the start time (UTC, ISO
// 8601), then one row per hop (or one for the target, for ping and tcping)
// in the column layout of `mtr --report`, each followed by its location,
// operator and backbone. Pure text, UTF-8.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service::tools {

struct ReportRow {
  int number = 0;                      // the hop (1 for ping's one row)
  std::vector<std::string> addresses;  // none: "???"
  int sent = 0;
  int received = 0;
  std::optional<double> last;
  double avg = 0, best = 0, worst = 0, stdev = 0;
  bool limited = false;  // loss not shared by later hops (marked, see MtrHop)
  std::string where;     // location · operator · backbone; "" when unknown
};

// A row from the round trips of `sent` probes (the answered ones in
// `times`, in order): loss, last, average, best, worst and the sample
// standard deviation, as MtrHop reckons them.
ReportRow RowOfTimes(int number, std::vector<std::string> addresses, int sent, const std::vector<double>& times);

// "2027-01-01T02:03:04Z".
std::string UtcIsoTime(std::chrono::system_clock::time_point t);

// The whole text: a head of "工具", "目标" and "时间" lines, the column
// header, the rows, then each of `notes` on a line of its own. A row that
// got no answer shows "???" and no numbers but its sent count, and says
// so; a row whose loss later hops do not share says that too.
std::string ReportText(std::string_view tool, std::string_view target, std::chrono::system_clock::time_point start,
                       const std::vector<ReportRow>& rows, const std::vector<std::string>& notes);

}  // namespace service::tools
