// SPDX-License-Identifier: Apache-2.0
// The network tools behind the ping, tcping, traceroute and MTR pages: what each
// runs, with which bounds.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/tool_table.h"
#include "service/tools/tool_options.h"

namespace service::tools {

// The tools and their names and page paths: common/tool_table.h.
using Tool = pelkora::Tool;

struct ToolRequest {
  Tool tool = Tool::Ping;
  bool ipv6 = false;
  std::string address;  // a parsed, canonical address text; never starts with '-'
  ToolOptions options;  // bounded already (ParseToolOptions)
};

// The argument vector for one run. Ping: the options' echoes, each bounded;
// traceroute: on Linux this program's prober (`selfExe` --trace ADDRESS
// OPTIONS), elsewhere the system's (SystemTracerouteArgv), by the options'
// protocol and probes per hop; tcping: this program's own tcping mode
// (`selfExe` --tcping ADDRESS OPTIONS); MTR: its round driver (`selfExe`
// --mtr ADDRESS OPTIONS), over the prober or rounds of traceroute. OPTIONS
// is OptionsQuery's text, which the modes read with ParseToolOptions. The
// address always follows "--" or a fixed option, so it can never be read as
// an option.
std::vector<std::string> ToolArgv(const ToolRequest& request, const std::string& selfExe);
// The system's traceroute for `request` (macOS's traceroute page, and MTR's
// rounds where there is no prober).
std::vector<std::string> SystemTracerouteArgv(const ToolRequest& request);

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
