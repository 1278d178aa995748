// SPDX-License-Identifier: Apache-2.0
// The MTR page's body: after each round a snapshot of the whole table (the
// stylesheet, style.css, shows only the newest whole one, so exactly one
// table is on screen at any moment and the page needs no script), then the
// route's summary; and the route-class lines and the text block that the
// other tool pages share. No network code.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/http/names.h"
#include "service/http/tool_model.h"
#include "service/tools/backbone.h"
#include "service/tools/mtr.h"
#include "service/tools/report.h"

namespace service::http {

// The route summary's class and border lines (a <dl>'s items), "" when the
// hops tell neither.
std::string RouteClassItems(const tools::RouteClass& route);

// How a route was probed, for its summary ("ICMP", "UDP（本机不允许本服务发送
// ICMP，改用 UDP）"): `protocol` as the driver named it, and the protocol
// asked for that it stands in for ("" for none). "" when no protocol was
// named.
std::string ProbesText(const std::string& protocol, const std::string& insteadOf);

// The same two as lines of the plain-text result.
std::vector<std::string> RouteClassNotes(const tools::RouteClass& route);

// The plain-text result as a block that one click selects whole.
std::string TextBlock(std::string_view text);

class MtrPage {
 public:
  // Shown per hop at most; a hop answering from more says how many more.
  static constexpr std::size_t kMaxAddressesShown = 4;
  // Lines no reader knows, shown at most.
  static constexpr int kMaxRawLines = 20;
  // A run of many rounds shows the table after each of its first rounds,
  // then after every few, about this many tables in all.
  static constexpr int kEveryRoundFirst = 5;
  static constexpr int kMaxSnapshots = 30;

  // `names`: routers' names beside their addresses; null for none.
  // `probing`: how the rounds probe, for the note above the table.
  MtrPage(std::string target, int rounds, Locate locate, std::chrono::system_clock::time_point start,
          std::shared_ptr<RunNames> names = nullptr, std::string probing = "每跳 1 个 UDP 探测");
  // The host name the target was given as, for the text.
  void ShowTargetAs(std::string name) { targetName_ = std::move(name); }

  // What follows the title: a note, and the first snapshot (waiting for
  // round one), so that a table is on screen from the start.
  std::string Start();
  // One line of the round driver's output: a snapshot when it ends a
  // round (in a long run, not every round: kMaxSnapshots), a raw line for
  // one no reader knows, else nothing.
  std::string Line(std::string_view line);
  // After the run: a last snapshot when rows changed since the previous
  // one (a round cut short), and the summary.
  std::string End();
  // The plain-text result as it stands; `host` is the machine the probes
  // ran from.
  std::string Text(std::string_view host) const;

  int RoundsDone() const { return rounds_.RoundsDone(); }

 private:
  struct Cached {
    std::string address;
    HopAddress located;
  };
  const HopAddress& located(const tools::MtrHop& hop) const;
  std::string snapshot();
  std::string shown(const std::string& address) const;
  tools::RouteClass routeClass(const std::vector<tools::MtrHop>& hops) const;
  // How the probes went ("ICMP", "UDP" and why), "" for traceroute rounds.
  std::string probesText() const;

  std::string target_;
  int planned_;
  std::string probing_;
  Locate locate_;
  std::chrono::system_clock::time_point start_;
  tools::MtrRounds rounds_;
  mutable std::map<int, Cached> cache_;  // one lookup per hop and first address
  bool changed_ = false;                 // rows read since the last snapshot
  int rawShown_ = 0;
  std::shared_ptr<RunNames> names_;
  std::string targetName_;
  mutable bool pendingShown_ = false;  // the last snapshot showed an address whose name was on its way
};

}  // namespace service::http
