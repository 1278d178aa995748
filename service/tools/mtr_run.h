// SPDX-License-Identifier: Apache-2.0
// The MTR and traceroute pages' probes, as modes of this program that write
// lines a page reads, with the page's options (tool_options.h):
//
// - `--mtr ADDRESS OPTIONS`: ROUNDS rounds, each between MtrRoundStartLine
//   and MtrRoundEndLine (service/tools/mtr.h), each hop a line in
//   traceroute's numeric form. Where the platform has a prober
//   (service/probe/), every probe is its own and rounds start an interval
//   apart; elsewhere each round is a run of the system's traceroute, which
//   MtrRounds folds.
// - `--trace ADDRESS OPTIONS` (where there is a prober): one round, every
//   hop's probes at once, in traceroute's form.
//
// Neither mode needs a privilege.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "service/tools/tool_options.h"

namespace service::tools {

inline constexpr int kMtrDefaultRounds = 10;
// A run of this many rounds of the longest path (30 hops) keeps its page
// and its output well inside the service's bounds.
inline constexpr int kMtrMaxRounds = 100;
// Each traceroute probe's wait, where the prober runs the traceroute page.
inline constexpr std::chrono::milliseconds kTraceProbeWait{3000};

struct MtrOptions {
  // Rounds start this far apart, as mtr's own probes do.
  std::chrono::milliseconds interval{1000};
  // The probes: their protocol (ICMP falls back to UDP where this system
  // does not let the service send it, UDP and TCP to ICMP where only ICMP
  // can be sent, and the output says so), (TCP) port, and how
  // many per hop and round; traceroute's default is three.
  Protocol protocol = Protocol::Udp;
  std::uint16_t port = 80;
  int probes = 1;
  // Rounds of the system's traceroute even where a prober exists.
  bool traceroute = false;
};

// The round driver's body (`pelkora-service --mtr ADDRESS OPTIONS`, whose
// OPTIONS give ROUNDS and `options`, tool_options.h). Returns 0 when every
// round ran, 1 when probing could not go on (after a line that says why),
// 2 on a bad argument.
int RunMtr(const std::string& address, const std::string& rounds, const MtrOptions& options, int outFd);

// The traceroute mode's body (`pelkora-service --trace ADDRESS OPTIONS`,
// where there is a prober): 0 when it ran, 1 when it could not probe, 2 on
// a bad argument. `options.interval` is each probe's wait.
int RunTrace(const std::string& address, const MtrOptions& options, int outFd);

// ROUNDS as the driver and the pages take it: a plain decimal 1 to
// kMtrMaxRounds; 0 for anything else.
int ParseMtrRounds(std::string_view text);

}  // namespace service::tools
