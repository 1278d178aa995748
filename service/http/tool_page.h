// SPDX-License-Identifier: Apache-2.0
// A tool page's markup, sent in parts while the tool runs: the head (with
// padding, so that browsers and proxies show the first rows at once), then
// the rows each output line adds (an echo, connect or hop; a line the
// readers do not know is shown escaped as it is), and the foot with the
// summary, the chart, how the run ended and the run's plain-text result.
// MTR's page grows by a snapshot of its whole table per round instead
// (mtr_page.h). With ?format=text the page is that plain text alone. What
// the rows hold comes from tool_model.h; every tool and data text is
// escaped.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/http/mtr_page.h"

#include <memory>

#include "service/http/names.h"
#include "service/http/tool_model.h"
#include "service/tools/tools.h"

namespace service::http {

struct ToolPageOptions {
  // Only the plain-text result, at the end (text/plain).
  bool plainText = false;
  // The personal service's key, for the links to other tools and the
  // options form ("" for none).
  std::string key;
  // What the options form offers: the service's policy's bounds.
  tools::OptionBounds bounds = tools::kPersonalBounds;
  // The machine the tool runs on, for the plain-text result's "HOST:".
  std::string host;
  // When the run started, for the plain-text result.
  std::chrono::system_clock::time_point start = std::chrono::system_clock::now();
  // The host name the target was given as ("" for an address): the title
  // and the text show "name (address)".
  std::string targetName;
  // Routers' names, "name (address)"; null: addresses alone (?dns=0).
  std::shared_ptr<RunNames> names;
};

// One object per run.
class ToolPage {
 public:
  ToolPage(tools::ToolRequest request, Locate locate, ToolPageOptions options = {});

  std::string_view ContentType() const;
  std::string Head();
  std::string Line(std::string_view line);
  std::string Foot(RunEnd end);

  // Asks for the names of the addresses a line holds, before Line() shows
  // them; true when one is on its way, which the stream may wait for a
  // moment (NamesWaiting).
  bool Prepare(std::string_view line);
  // Whether a name asked for a moment ago is still on its way.
  bool NamesWaiting() const { return options_.names && options_.names->Waiting(); }

  // The run's result as plain text, as it stands: the tool, target and
  // start time, then rows in mtr's report columns (report.h).
  std::string Text(RunEnd end) const;

  // Where an echo's bar ends, in percent of the row: the same logarithmic
  // scale for every row of every page, from 0.01 ms to 10 s.
  static double BarPercent(double ms);

 private:
  std::string mtrLink() const;
  std::string hopRow(const HopRow& hop);
  std::string lateNames();
  std::optional<std::string> nameOf(std::string_view address) const;
  // The target as the title and the text show it.
  std::string targetText() const;
  // The target is this machine's loopback: the route never leaves it.
  bool loopback() const;

  ToolModel model_;
  Locate locate_;
  ToolPageOptions options_;
  std::optional<MtrPage> mtr_;  // MTR only
  std::vector<HopRow> hops_;    // traceroute: every hop row, for the text
  // Traceroute: hops shown while their names were on the way: number, address.
  std::vector<std::pair<int, std::string>> unnamed_;
  int lastHop_ = 0;  // the number of the last hop row shown
};

}  // namespace service::http
