// SPDX-License-Identifier: Apache-2.0
// The MTR and traceroute pages' probes, as modes of this program that write
// lines a page reads:
//
// - `--mtr ADDRESS ROUNDS [options]`: ROUNDS rounds, each between
//   MtrRoundStartLine and MtrRoundEndLine (service/tools/mtr.h), each hop
//   a line in traceroute's numeric form. Where the platform has a prober
//   (service/probe/), every probe is its own and rounds start an interval
//   apart; elsewhere each round is a run of the system's traceroute, one
//   probe per hop, which MtrRounds folds.
// - `--trace ADDRESS [options]` (where there is a prober): one round of
//   three probes per hop, all hops at once, in traceroute's form.
//
// Options: --protocol icmp|udp|tcp, --port N (TCP), --probes 1-3,
// --interval MS (MTR, 1000 to 10000). Neither mode needs a privilege.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "service/probe/probe.h"

namespace service::tools {

inline constexpr int kMtrDefaultRounds = 10;
inline constexpr int kMtrMaxRounds = probe::kMaxRounds;

// What the two modes are asked for.
struct RouteArgs {
  std::string address;
  int rounds = kMtrDefaultRounds;
  std::optional<probe::ProbeProtocol> protocol;  // unset: ICMP where admitted, else UDP
  std::uint16_t port = 80;
  int probesPerHop = 0;  // 0: the mode's own (MTR 1, traceroute 3)
  std::chrono::milliseconds interval{1000};
};

// The arguments after the mode's name: ADDRESS, ROUNDS (MTR only), then
// options. An error names what is wrong.
pelkora::Result<RouteArgs> ParseRouteArgs(const std::vector<std::string_view>& args, bool mtr);

struct MtrOptions {
  // The traceroute rounds only (no prober): rounds start this far apart; a
  // round that takes longer is followed at once. With the prober, the
  // request's interval rules.
  std::chrono::milliseconds interval{1000};
  // Use the system's traceroute even where a prober exists.
  bool traceroute = false;
};

// The round driver's body. Returns 0 when every round ran, 1 when probing
// could not go on (after a line that says why), 2 on a bad argument.
int RunMtr(const RouteArgs& args, const MtrOptions& options, int outFd);
// The same from the mode's arguments as text.
int RunMtr(const std::string& address, const std::string& rounds, const MtrOptions& options, int outFd);

// The traceroute mode's body: 0 when it ran, 1 when it could not probe, 2
// on a bad argument.
int RunTrace(const RouteArgs& args, int outFd);

// ROUNDS as the driver and the pages take it: a plain decimal 1 to
// kMtrMaxRounds; 0 for anything else.
int ParseMtrRounds(std::string_view text);

}  // namespace service::tools
