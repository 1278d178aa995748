// SPDX-License-Identifier: Apache-2.0
// The ping page's echoes as a mode of this program, where the system's ping
// cannot serve (Windows: ping.exe prints in the console's code page):
// `pelkora-service --ping ADDRESS OPTIONS`, OPTIONS as OptionsQuery writes
// them for Tool::Ping.
//
// Its output is Linux iputils' `ping -n -O`, line for line, so that the
// ping page reads it as it reads iputils (parse.h ParsePingLine):
//
//   PING 10.0.0.9 (10.0.0.9) 56(84) bytes of data.
//   64 bytes from 10.0.0.9: icmp_seq=1 ttl=57 time=12.3 ms
//   no answer yet for icmp_seq=2
//   From 10.0.0.1 icmp_seq=3 Time to live exceeded
//   ping: IcmpSendEcho2: <what the system said>
//
//   --- 10.0.0.9 ping statistics ---
//   4 packets transmitted, 1 received, +1 errors, 75% packet loss, time 3004ms
//   rtt min/avg/max/mdev = 12.300/12.300/12.300/0.000 ms
//
// The rules:
// - Echoes start `interval` apart from the run's start, numbered from 1,
//   each with `size` payload bytes and the system's usual hop limit.
// - Each echo waits up to `wait` for its answer; then it is "no answer yet"
//   and forgotten: a reply that comes later counts for nothing.
// - An ICMP error about an echo ends it and counts among the errors; a
//   redirect is said and the echo waits on.
// - An echo that could not be sent is said with the system's words and
//   counts as sent and lost, as in iputils.
// - A reply's TTL is printed where the system tells it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "address/address.h"
#include "service/probe/probe.h"
#include "service/tools/tool_options.h"

namespace service::tools {

// The hop limit of each echo: the system's usual default (Windows' default
// TTL is 128; Linux's net.ipv4.ip_default_ttl is 64).
#if defined(_WIN32)
inline constexpr int kPingHopLimit = 128;
#else
inline constexpr int kPingHopLimit = 64;
#endif

struct PingPlan {
  pelkora::Address16 target{};
  int count = 4;
  std::chrono::milliseconds interval{1000};
  int size = 56;
  std::chrono::milliseconds wait = kPingReplyWait;
  int hopLimit = kPingHopLimit;
};

// What iputils prints for an ICMP (ICMPv6) error about an echo: "Time to
// live exceeded", "Destination Host Unreachable", "Packet too big:
// mtu=1280", ... Where the system told no code (code -1) or no MTU,
// iputils' words without them.
std::string PingErrorWords(int type, int code, std::optional<int> mtu, bool ipv6);

// Whether an ICMP (ICMPv6) message of `type` is a redirect: said, but no
// answer to the echo.
bool IsRedirect(int type, bool ipv6);

// The body over any transport (made for ICMP towards plan.target, with
// plan.size payload bytes). Each output line goes to `write` (false: nobody
// reads any more, and the run stops). 0 when a reply came, 1 when none did
// or the output went away.
using LineWriter = std::function<bool(const std::string& line)>;
int PingOver(probe::ProbeTransport& transport, const PingPlan& plan, const LineWriter& write);

// The mode's body: 0 when a reply came, 1 when none did or it could not
// ping, 2 on a bad argument (after a line that says so).
int RunPing(const std::string& address, const ToolOptions& options, int outFd);

}  // namespace service::tools
