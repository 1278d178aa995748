// SPDX-License-Identifier: Apache-2.0
// What an engineer may set for one run: the count, interval and size of
// pings, the port and count of tcping, and the protocol, port, probes per hop,
// rounds and interval of traceroute and MTR. Read from a tool page's query
// and bounded by the service's policy in one place (ParseToolOptions), and
// written back as the query that asks for the same run, so that a page's URL
// is its state. Nothing here knows how a tool runs: tools.cpp turns the
// options into argument vectors, and any other engine takes the same struct.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "common/tool_table.h"

namespace service::tools {

enum class Protocol { Udp, Icmp, Tcp };

struct ToolOptions {
  int count = 4;                             // ping: echoes; tcping: connects
  std::chrono::milliseconds interval{1000};  // ping: between echoes; MTR: between rounds' starts
  int size = 56;                             // ping: payload bytes of each echo
  std::uint16_t port = 80;                   // tcping; traceroute and MTR over TCP
  Protocol protocol = Protocol::Udp;         // traceroute, MTR
  int probes = 1;                            // traceroute, MTR: probes per hop (per round)
  int rounds = 10;                           // MTR

  bool operator==(const ToolOptions&) const = default;
};

// How long each echo waits for its reply (iputils' -W 2).
inline constexpr std::chrono::milliseconds kPingReplyWait{2000};

// One option's range, both ends included.
struct Range {
  int min = 0;
  int max = 0;
};

// What a service lets its pages ask for. Sizes are the largest payloads that
// fit a 1,500-byte MTU unfragmented (IPv4 and ICMP headers take 28 bytes,
// IPv6 and ICMPv6 48); the smallest leaves room for the send time that ping
// measures the round trip by.
struct OptionBounds {
  Range count;          // ping, tcping
  Range pingInterval;   // milliseconds
  Range sizeV4;         // bytes
  Range sizeV6;         // bytes
  Range probes;         // per hop
  Range rounds;         // MTR
  Range roundInterval;  // MTR, milliseconds
};

// A personal service: whatever its own user asks, within what the tools and
// the pages bear.
inline constexpr OptionBounds kPersonalBounds{{1, 100}, {200, 10000}, {16, 1472},  {16, 1452},
                                              {1, 3},   {1, 100},     {200, 10000}};
// A public service answers strangers: fewer echoes, none faster than one a
// second, fewer rounds.
inline constexpr OptionBounds kPublicBounds{{1, 20}, {1000, 10000}, {16, 1472},   {16, 1452},
                                            {1, 3},  {1, 20},       {1000, 10000}};

inline const OptionBounds& BoundsFor(bool personal) { return personal ? kPersonalBounds : kPublicBounds; }

// The options a tool's page takes, by their query names.
enum class Option { Count, Interval, Size, Port, Protocol, Probes, Rounds };
std::span<const Option> OptionsOf(pelkora::Tool tool);
std::string_view OptionName(Option option);  // "count", "interval", ...

// The value of `key` in a query string ("a=1&b=2"), without decoding; the
// first one when it repeats; nullopt when absent.
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view key);

// The tool's options from a request's query, each within `bounds` (sizes by
// the family); an option the query leaves out or empty keeps its default,
// and so does one the tool does not take. Numbers are plain decimal digits;
// an interval is seconds with up to three decimals ("0.2", "1", "2.5");
// the protocol is "udp", "icmp" or "tcp". An error's message is a short
// Chinese reason, fit for the page, that names the bounds in force.
pelkora::Result<ToolOptions> ParseToolOptions(pelkora::Tool tool, bool ipv6, std::string_view query,
                                              const OptionBounds& bounds);

// Each option the tool takes, as name and value in the query's form, in the
// order of OptionsOf: what a form sends and ParseToolOptions reads back.
std::vector<std::pair<std::string_view, std::string>> OptionFields(pelkora::Tool tool, const ToolOptions& options);
// The same as a query string without '?': "count=4&interval=1&size=56".
std::string OptionsQuery(pelkora::Tool tool, const ToolOptions& options);

// Seconds as the query and the pages write them: "0.2", "1", "2.25".
std::string SecondsText(std::chrono::milliseconds interval);
std::string_view ProtocolName(Protocol protocol);  // "UDP", "ICMP", "TCP"

// What the run does, in a few Chinese words for the page and the text
// result: "4 次，间隔 1 秒，56 字节".
std::string OptionsSummary(pelkora::Tool tool, const ToolOptions& options);

// What a line of traceroute's means when it may not probe as asked: a short
// Chinese note for the page (ICMP and TCP need a raw socket), or "" for any
// other line.
std::string_view ProbeRefusedNote(std::string_view line);

// How long the run is planned to take: the echoes, connects or rounds at
// their interval, and the wait for the last answer. The service's bound of
// a run is its own limit on top of this, so a long series still ends whole.
std::chrono::milliseconds PlannedTime(pelkora::Tool tool, const ToolOptions& options);

}  // namespace service::tools
