// SPDX-License-Identifier: Apache-2.0
// Readers of the tools' numeric output, one line at a time: Linux iputils
// ping and traceroute, the macOS ping, ping6, traceroute and traceroute6, and
// this program's own tcping mode. They only read: a line they do not
// recognise comes back as Unknown, and the caller still shows it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service::tools {

// One probe of a traceroute hop.
struct TraceProbe {
  std::string address;       // who answered; "" for a probe without answer ("*")
  std::optional<double> ms;  // the round trip; nullopt for "*"
  std::string note;          // a mark such as "!H", "!N", "!X" or "!F-1500"; "" when none
};

struct TraceLine {
  enum class Kind {
    Header,   // "traceroute to ...": nothing to show per hop
    Hop,      // a hop, or (number 0) more answers of the previous hop
    Unknown,  // anything else: an error message, a changed format
  };
  Kind kind = Kind::Unknown;
  // Hop: the hop's number (1 and up); 0 for a macOS continuation line,
  // which lists further addresses of the hop above it.
  int number = 0;
  std::vector<TraceProbe> probes;  // Hop: in the order printed
  // Header of this service's own traceroute ("..., icmp probes instead of
  // udp"): the probes' protocol, and the one asked for that it stands in
  // for; "" where the header names none.
  std::string protocol, insteadOf;
};

// One line of `traceroute -n` (Linux 2.x, macOS traceroute and traceroute6),
// without its line end. A probe's address is the last one printed before
// its time; a name with "(address)" after it counts as that address.
TraceLine ParseTraceLine(std::string_view line);

struct PingLine {
  enum class Kind {
    Header,       // "PING ..." / "PING6(...)": the run starts
    Reply,        // an echo reply (or a tcping connect that succeeded)
    Lost,         // an echo (or connect) that got no answer in time
    Error,        // an answer that is an error: unreachable, refused, ...
    StatsHeader,  // "--- ... statistics ---"
    Stats,        // "N packets transmitted, M received, ..."
    Rtt,          // "rtt min/avg/max/mdev = ..." and its macOS forms
    Pipe,         // iputils' "pipe N": at most N echoes were out at once
    Message,      // the tool speaks for itself: "ping: sendmsg: ...", "Warning: ..."
    Dump,         // macOS: the header of the packet an error returned, field by field
    Unknown,
  };
  Kind kind = Kind::Unknown;
  // Reply, Lost, Error: the echo's sequence number as printed; nullopt when
  // the line has none (tcping, a macOS error line).
  std::optional<int> seq;
  std::string from;        // Reply/Error: who answered, when printed
  double ms = 0;           // Reply: the round trip
  std::optional<int> ttl;  // Reply: ttl= or hlim=
  bool duplicate = false;  // Reply: "(DUP!)"
  std::string reason;      // Error (and tcping's Lost), Message: the tool's words
  // Stats
  int transmitted = 0;
  int received = 0;
  double lossPercent = 0;
  // Rtt; mdev is nullopt when the tool prints three values only.
  double min = 0, avg = 0, max = 0;
  std::optional<double> mdev;
};

// One line of ping (Linux iputils with -n, with or without -O; macOS ping
// and ping6), without its line end.
PingLine ParsePingLine(std::string_view line);

// What an error answer that ping printed means (its English words, from
// iputils or macOS ping, as `PingLine::reason` holds them).
struct PingError {
  enum class Kind {
    Unreachable,   // host, network, protocol, port, address: no way there
    Prohibited,    // a router or the host refuses it: filtered, prohibited
    TimeExceeded,  // the TTL (hop limit) ran out, or reassembly did
    TooBig,        // the path needs smaller packets
    Redirect,      // a router names a better next hop: not an answer, the echo goes on
    Other,         // anything else an ICMP error can say
  };
  Kind kind = Kind::Other;
  // Chinese, with any number the tool printed ("需要分片 (MTU 1400)"); for
  // words not known here, the tool's own words.
  std::string text;
  // The row's short status: "不可达", "被禁止", "TTL 耗尽", "包过大", "出错".
  std::string_view status;
};
PingError DescribePingError(std::string_view reason);

// What a mark after a traceroute time means ("!H": "主机不可达"); "" for
// one not known.
std::string_view TraceNoteText(std::string_view note);

// What the system said, when a tool repeats the C library's words for an
// error ("Network is unreachable": "网络不可达"); "" for others.
std::string_view SystemErrorText(std::string_view words);

// One line of the tcping mode (service/tools/tools.h RunTcping): each try
// comes back as Reply, Lost (timed out) or Error (failed, with its reason);
// the closing summary as StatsHeader, since the page sums up by itself.
PingLine ParseTcpingLine(std::string_view line);

}  // namespace service::tools
