// SPDX-License-Identifier: Apache-2.0
// A tool page's markup, sent in parts while the tool runs: the head (with
// padding, so that browsers and proxies show the first rows at once), then
// the rows each output line adds (an echo, connect or hop; a line the
// readers do not know is shown escaped as it is), and the foot with the
// summary, the chart and how the run ended. What the rows hold comes from
// tool_model.h; every tool and data text is escaped.
#pragma once

#include <string>
#include <string_view>

#include "service/http/tool_model.h"
#include "service/tools/tools.h"

namespace service::http {

// One object per run.
class ToolPage {
 public:
  ToolPage(tools::ToolRequest request, Locate locate);

  std::string Head();
  std::string Line(std::string_view line);
  std::string Foot(RunEnd end);

  // Where an echo's bar ends, in percent of the row: the same logarithmic
  // scale for every row of every page, from 0.01 ms to 10 s.
  static double BarPercent(double ms);

 private:
  ToolModel model_;
};

}  // namespace service::http
