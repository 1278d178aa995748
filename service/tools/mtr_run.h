// SPDX-License-Identifier: Apache-2.0
// The MTR pages' probes: rounds of the system's own traceroute (the same
// argument vector as the traceroute page's, with the same options), run one
// after another by this program's round-driver mode, with a start and an
// end line around each round (service/tools/mtr.h reads them). Traceroute
// needs no privilege on Linux (UDP with the kernel's error queue) or macOS
// (the system's tool), so neither does MTR.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "service/tools/tool_options.h"

namespace service::tools {

inline constexpr int kMtrDefaultRounds = 10;
// A run of this many rounds of the longest path (30 hops) keeps its page
// and its output well inside the service's bounds.
inline constexpr int kMtrMaxRounds = 30;

struct MtrOptions {
  // Rounds start this far apart, as mtr's own probes do; a round that takes
  // longer is followed at once.
  std::chrono::milliseconds interval{1000};
  // Each round's traceroute: its probes, their protocol and (TCP) port.
  Protocol protocol = Protocol::Udp;
  std::uint16_t port = 80;
  int probes = 1;
};

// The round driver's body (`pelkora-service --mtr ADDRESS OPTIONS`, whose
// OPTIONS give ROUNDS and `options`, tool_options.h): ROUNDS
// traceroute runs towards ADDRESS, each as a child writing straight into
// `outFd`, between MtrRoundStartLine and MtrRoundEndLine. Returns 0 when
// every round ran, 1 when a traceroute could not start (after a line that
// says so), 2 on a bad argument.
int RunMtr(const std::string& address, const std::string& rounds, const MtrOptions& options, int outFd);

// ROUNDS as the driver and the pages take it: a plain decimal 1 to
// kMtrMaxRounds; 0 for anything else.
int ParseMtrRounds(std::string_view text);

}  // namespace service::tools
