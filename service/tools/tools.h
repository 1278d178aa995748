// SPDX-License-Identifier: Apache-2.0
// The network tools behind the ping, tcping, traceroute and MTR pages: what each
// runs, with which bounds.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/tool_table.h"
#include "service/probe/probe.h"

namespace service::tools {

// The tools and their names and page paths: common/tool_table.h.
using Tool = pelkora::Tool;

struct ToolRequest {
  Tool tool = Tool::Ping;
  bool ipv6 = false;
  std::string address;      // a parsed, canonical address text; never starts with '-'
  std::uint16_t port = 80;  // tcping, and MTR and traceroute with TCP probes
  int rounds = 10;          // MTR only: 1 to kMtrMaxRounds (service/tools/mtr_run.h)
  // MTR and traceroute: how the probes go. Unset: ICMP where this user may
  // send it, else UDP.
  std::optional<probe::ProbeProtocol> protocol;
  // MTR and traceroute: probes per hop and round, 1 to 3; 0 takes the
  // tool's own (MTR 1, traceroute 3).
  int probesPerHop = 0;
  // MTR only: rounds start this far apart, 1 to 10 s.
  std::chrono::milliseconds interval{1000};
};

// How long a run may take: an MTR run its rounds times its interval and a
// margin; the other tools `configured` (the service's --run-timeout).
std::chrono::seconds RunBound(const ToolRequest& request, std::chrono::seconds configured);

// The argument vector for one run. Ping: 4 echoes, each bounded; tcping:
// this program's own tcping mode (`selfExe` --tcping ADDRESS PORT); MTR:
// its round driver (`selfExe` --mtr ADDRESS ROUNDS [options]); traceroute:
// on Linux this program's prober (`selfExe` --trace ADDRESS [options]),
// elsewhere the system's traceroute, numeric, at most 30 hops, each hop
// bounded. The options are those of RouteArgs (mtr_run.h). The address
// always follows the mode or "--", so it can never be read as an option.
std::vector<std::string> ToolArgv(const ToolRequest& request, const std::string& selfExe);
// The probe options of `request` that differ from the defaults, as the
// --mtr and --trace modes take them.
void AppendRouteOptions(const ToolRequest& request, std::vector<std::string>& argv);

// Writes `line` and a newline whole, waiting while a non-blocking `fd` is
// full, so that a reader sees each line as soon as it is done. False once
// the reader has gone. The tool modes of this program (tcping, MTR) write
// their lines with it.
bool WriteLine(int fd, std::string line);

struct TcpingOptions {
  int tries = 4;
  std::chrono::milliseconds timeout{2000};   // per connect
  std::chrono::milliseconds interval{1000};  // between tries
};

// The tcping mode's body: timed non-blocking connects to address:port, one
// line per try on `out` (flushed), then a summary. Returns the exit status:
// 0 when at least one connect succeeded, 1 when none did, 2 on a bad argument.
int RunTcping(const std::string& address, const std::string& port, const TcpingOptions& options, int outFd);

}  // namespace service::tools
