// SPDX-License-Identifier: Apache-2.0
// The MTR page's body: after each round a snapshot of the whole table (the
// stylesheet, kMtrStyle, shows only the newest whole one, so exactly one
// table is on screen at any moment and the page needs no script), then the
// route's summary and the plain-text result. Also the located hop that the traceroute and MTR
// rows share. No network code.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/http/pages.h"
#include "service/tools/backbone.h"
#include "service/tools/mtr.h"
#include "service/tools/report.h"

namespace service::http {

// The rules the MTR and traceroute pages add to the common stylesheet.
// A snapshot is whole once its end mark has arrived; every snapshot but the
// newest whole one is hidden.
inline constexpr std::string_view kMtrStyle =
    ".snap:not(:has(> .end)),.snap:has(~ .snap > .end){display:none}"
    ".snap .round{color:var(--mute);margin:.3em 0}.wide{overflow-x:auto}"
    "table.mtr td{white-space:nowrap}table.mtr td.a,table.mtr td.l{white-space:normal}"
    "table.mtr td.loss small{display:block;color:var(--bad)}tr.silent td{color:var(--mute)}"
    ".bb{display:inline-block;margin-top:.15em;padding:0 .4em;border-radius:4px;font-size:.8em;"
    "background:var(--acc);color:#fff}td.l .bb{display:table;}"
    "pre.txt{user-select:all;-webkit-user-select:all;white-space:pre;overflow-x:auto;word-break:normal}"
    "dd.cls{font-weight:bold}";

// What the data says about one hop's address, as the rows show it.
struct LocatedHop {
  bool inside = false;  // a private network, loopback, or what the data calls 内网
  std::string place;    // "中国 北京 北京市"; "内网" inside; "" unknown
  std::string op;       // "电信 · AS4134 Chinanet"; "" unknown
  std::string country;  // for the route's summary
  std::string isp;      // the ISP, else the AS name
  const tools::Backbone* backbone = nullptr;
  bool mainland = false;
  bool abroad = false;

  // "place · op · backbone", the plain text's location column.
  std::string Text() const;
};

// One lookup; an address with a zone ("fe80::1%en0") is looked up without it.
LocatedHop LocateHop(std::string_view address, const Locate& locate);

// The backbone label of a hop row ("" when none): a span the stylesheet draws.
std::string BackboneLabel(const tools::Backbone* backbone);

// The route summary's class and border lines (a <dl>'s items), "" when the
// hops tell neither.
std::string RouteClassItems(const tools::RouteClass& route);

// The same two as lines of the plain-text result.
std::vector<std::string> RouteClassNotes(const tools::RouteClass& route);

// A hop as the route rules see it; nothing for one inside (private) or
// without an address.
std::optional<tools::RouteHop> RouteHopOf(int number, const std::string& address, const LocatedHop& where,
                                          std::optional<double> rtt);

// The plain-text result as a block that one click selects whole.
std::string TextBlock(std::string_view text);

class MtrPage {
 public:
  // Shown per hop at most; a hop answering from more says how many more.
  static constexpr std::size_t kMaxAddressesShown = 4;
  // Lines no reader knows, shown at most.
  static constexpr int kMaxRawLines = 20;

  MtrPage(std::string target, int rounds, Locate locate, std::chrono::system_clock::time_point start);

  // What follows the title: a note, and the first snapshot (waiting for
  // round one), so that a table is on screen from the start.
  std::string Start();
  // One line of the round driver's output: a snapshot when it ends a
  // round, a raw line for one no reader knows, else nothing.
  std::string Line(std::string_view line);
  // After the run: a last snapshot when rows changed since the previous
  // one (a round cut short), the summary and the plain-text result.
  std::string End();
  // The plain-text result as it stands.
  std::string Text() const;

  int RoundsDone() const { return rounds_.RoundsDone(); }

 private:
  struct Cached {
    std::string address;
    LocatedHop located;
  };
  const LocatedHop& located(const tools::MtrHop& hop) const;
  std::string snapshot();
  tools::RouteClass routeClass(const std::vector<tools::MtrHop>& hops) const;

  std::string target_;
  int planned_;
  Locate locate_;
  std::chrono::system_clock::time_point start_;
  tools::MtrRounds rounds_;
  mutable std::map<int, Cached> cache_;  // one lookup per hop and first address
  bool changed_ = false;                 // rows read since the last snapshot
  int rawShown_ = 0;
};

}  // namespace service::http
