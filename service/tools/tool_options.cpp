// SPDX-License-Identifier: Apache-2.0
#include "service/tools/tool_options.h"

#include <algorithm>
#include <array>

#include "common/ascii.h"

namespace service::tools {
namespace {

using pelkora::Tool;
using std::chrono::milliseconds;

constexpr std::array<Option, 3> kPingOptions{Option::Count, Option::Interval, Option::Size};
constexpr std::array<Option, 2> kTcpingOptions{Option::Port, Option::Count};
constexpr std::array<Option, 3> kTraceOptions{Option::Protocol, Option::Port, Option::Probes};
constexpr std::array<Option, 5> kMtrOptions{Option::Protocol, Option::Port, Option::Probes, Option::Rounds,
                                            Option::Interval};

// The wait for each answer: ping's -W, tcping's connect time-out.
constexpr milliseconds kAnswerWait = kPingReplyWait;
// Tcping's tries start this far apart (TcpingOptions).
constexpr milliseconds kTcpingInterval{1000};

// Plain decimal digits, no sign and no leading zero, at most six of them.
std::optional<int> parseNumber(std::string_view text) {
  if (text.empty() || text.size() > 6 || (text[0] == '0' && text.size() > 1)) return std::nullopt;
  int v = 0;
  for (const char c : text) {
    if (!pelkora::IsAsciiDigit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Seconds with up to three decimals, as milliseconds.
std::optional<int> parseSeconds(std::string_view text) {
  const std::size_t dot = text.find('.');
  const auto whole = parseNumber(text.substr(0, dot));
  if (!whole || *whole > 100000) return std::nullopt;
  int ms = *whole * 1000;
  if (dot != std::string_view::npos) {
    const std::string_view frac = text.substr(dot + 1);
    if (frac.empty() || frac.size() > 3) return std::nullopt;
    int scale = 100;
    for (const char c : frac) {
      if (!pelkora::IsAsciiDigit(c)) return std::nullopt;
      ms += (c - '0') * scale;
      scale /= 10;
    }
  }
  return ms;
}

std::string rangeText(Range r) { return std::to_string(r.min) + "到" + std::to_string(r.max); }

std::string secondsRange(Range r) { return SecondsText(milliseconds(r.min)) + "到" + SecondsText(milliseconds(r.max)); }

}  // namespace

std::span<const Option> OptionsOf(Tool tool) {
  switch (tool) {
    case Tool::Ping: return kPingOptions;
    case Tool::Tcping: return kTcpingOptions;
    case Tool::Traceroute: return kTraceOptions;
    case Tool::Mtr: return kMtrOptions;
  }
  return {};
}

std::string_view OptionName(Option option) {
  switch (option) {
    case Option::Count: return "count";
    case Option::Interval: return "interval";
    case Option::Size: return "size";
    case Option::Port: return "port";
    case Option::Protocol: return "protocol";
    case Option::Probes: return "probes";
    case Option::Rounds: return "rounds";
  }
  return "";
}

std::optional<std::string_view> QueryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == key) return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

pelkora::Result<ToolOptions> ParseToolOptions(Tool tool, bool ipv6, std::string_view query,
                                              const OptionBounds& bounds) {
  ToolOptions o;
  // An integer option within `range`, or the reason it is not.
  const auto number = [](std::string_view text, Range range, int& out, std::string_view what) -> pelkora::Error {
    const auto v = parseNumber(text);
    if (!v || *v < range.min || *v > range.max) {
      return pelkora::Error::Make(std::string(what) + "必须是" + rangeText(range) + "之间的整数。");
    }
    out = *v;
    return {};
  };
  for (const Option option : OptionsOf(tool)) {
    const auto given = QueryValue(query, OptionName(option));
    if (!given) continue;
    const std::string_view text = *given;
    pelkora::Error err;
    switch (option) {
      case Option::Count: err = number(text, bounds.count, o.count, "次数"); break;
      case Option::Size: err = number(text, ipv6 ? bounds.sizeV6 : bounds.sizeV4, o.size, "大小（字节）"); break;
      case Option::Probes: err = number(text, bounds.probes, o.probes, "每跳探测数"); break;
      case Option::Rounds: err = number(text, bounds.rounds, o.rounds, "轮数"); break;
      case Option::Port: {
        int port = 0;
        err = number(text, Range{1, 65535}, port, "端口");
        o.port = static_cast<std::uint16_t>(port);
        break;
      }
      case Option::Interval: {
        const Range range = tool == Tool::Mtr ? bounds.roundInterval : bounds.pingInterval;
        const auto ms = parseSeconds(text);
        if (!ms || *ms < range.min || *ms > range.max) {
          err = pelkora::Error::Make("间隔必须在" + secondsRange(range) + "秒之间，最多三位小数。");
        } else {
          o.interval = milliseconds(*ms);
        }
        break;
      }
      case Option::Protocol:
        if (text == "udp") {
          o.protocol = Protocol::Udp;
        } else if (text == "icmp") {
          o.protocol = Protocol::Icmp;
        } else if (text == "tcp") {
          o.protocol = Protocol::Tcp;
        } else {
          err = pelkora::Error::Make("协议只能是 udp、icmp 或 tcp。");
        }
        break;
    }
    if (err) return err;
  }
  return o;
}

std::string SecondsText(milliseconds interval) {
  const long long ms = interval.count();
  std::string s = std::to_string(ms / 1000);
  int frac = static_cast<int>(ms % 1000);
  if (frac != 0) {
    std::string digits = std::to_string(1000 + frac).substr(1);
    while (digits.back() == '0') digits.pop_back();
    s += "." + digits;
  }
  return s;
}

std::string_view ProtocolName(Protocol protocol) {
  switch (protocol) {
    case Protocol::Udp: return "UDP";
    case Protocol::Icmp: return "ICMP";
    case Protocol::Tcp: return "TCP";
  }
  return "";
}

std::vector<std::pair<std::string_view, std::string>> OptionFields(Tool tool, const ToolOptions& o) {
  std::vector<std::pair<std::string_view, std::string>> fields;
  for (const Option option : OptionsOf(tool)) {
    std::string value;
    switch (option) {
      case Option::Count: value = std::to_string(o.count); break;
      case Option::Interval: value = SecondsText(o.interval); break;
      case Option::Size: value = std::to_string(o.size); break;
      case Option::Port: value = std::to_string(o.port); break;
      case Option::Protocol:
        value = o.protocol == Protocol::Udp ? "udp" : o.protocol == Protocol::Icmp ? "icmp" : "tcp";
        break;
      case Option::Probes: value = std::to_string(o.probes); break;
      case Option::Rounds: value = std::to_string(o.rounds); break;
    }
    fields.emplace_back(OptionName(option), std::move(value));
  }
  return fields;
}

std::string OptionsQuery(Tool tool, const ToolOptions& options) {
  std::string q;
  for (const auto& [name, value] : OptionFields(tool, options)) {
    if (!q.empty()) q += '&';
    q.append(name).append("=").append(value);
  }
  return q;
}

std::string OptionsSummary(Tool tool, const ToolOptions& o) {
  const auto probing = [&o] {
    std::string s(ProtocolName(o.protocol));
    if (o.protocol == Protocol::Tcp) s += " 端口 " + std::to_string(o.port);
    return s + "，每跳 " + std::to_string(o.probes) + " 个探测";
  };
  switch (tool) {
    case Tool::Ping:
      return std::to_string(o.count) + " 次，间隔 " + SecondsText(o.interval) + " 秒，" + std::to_string(o.size) +
             " 字节";
    case Tool::Tcping: return "端口 " + std::to_string(o.port) + "，" + std::to_string(o.count) + " 次";
    case Tool::Traceroute: return probing();
    case Tool::Mtr: return std::to_string(o.rounds) + " 轮，间隔 " + SecondsText(o.interval) + " 秒，" + probing();
  }
  return "";
}

std::string_view ProbeRefusedNote(std::string_view line) {
  // Linux traceroute 2.1, for a method it may not use (a line "socket:
  // Operation not permitted" follows it).
  if (line == "You do not have enough privileges to use this traceroute method.") {
    return "本机不允许这个服务用这种协议探测：ICMP 和 TCP 需要 root 或 CAP_NET_RAW（ICMP 也可由 "
           "net.ipv4.ping_group_range 放开）。请改用 UDP。";
  }
  return "";
}

milliseconds PlannedTime(Tool tool, const ToolOptions& o) {
  switch (tool) {
    case Tool::Ping: return (o.count - 1) * o.interval + kAnswerWait;
    // A try that times out takes longer than the interval between tries.
    case Tool::Tcping: return o.count * std::max(kTcpingInterval, kAnswerWait);
    case Tool::Traceroute: return milliseconds(0);
    case Tool::Mtr: return o.rounds * o.interval;
  }
  return milliseconds(0);
}

}  // namespace service::tools
