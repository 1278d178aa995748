// SPDX-License-Identifier: Apache-2.0
#include "service/tools/parse.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "address/address.h"

namespace service::tools {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string_view> splitWords(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(s[i])) ++i;
    const std::size_t begin = i;
    while (i < s.size() && !isSpace(s[i])) ++i;
    if (i > begin) words.push_back(s.substr(begin, i - begin));
  }
  return words;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A plain decimal number: digits with at most one '.', no sign or exponent.
// Read by hand rather than with std::from_chars (not in every libc++ a Mac
// has) or strtod (which follows the process's locale). Exact to the nearest
// double for up to 15 significant digits with up to 22 after the point, as
// every tool prints; longer ones come within a few units in the last place.
std::optional<double> number(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return std::nullopt;
  std::uint64_t mantissa = 0;  // the first 19 significant digits
  int digits = 0;              // significant digits kept in `mantissa`
  int exponent = 0;            // power of ten `mantissa` is scaled by
  bool seenDot = false;
  for (const char c : s) {
    if (c == '.') {
      if (seenDot) return std::nullopt;
      seenDot = true;
      continue;
    }
    if (!pelkora::IsAsciiDigit(c)) return std::nullopt;
    if (digits < 19) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
      if (mantissa != 0) ++digits;
      if (seenDot) --exponent;
    } else if (!seenDot) {
      ++exponent;  // an integer digit past those kept
    }
  }
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr int kMaxPower = 22;
  // Both operands exact, so one multiplication or division rounds once.
  double v = static_cast<double>(mantissa);
  if (exponent < 0) {
    int e = -exponent;
    while (e > kMaxPower) {
      v /= kPowers[kMaxPower];
      e -= kMaxPower;
    }
    v /= kPowers[e];
  } else {
    int e = exponent;
    while (e > kMaxPower) {
      v *= kPowers[kMaxPower];
      e -= kMaxPower;
    }
    v *= kPowers[e];
  }
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// A plain decimal integer of at most nine digits.
std::optional<int> integer(std::string_view s) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  int v = 0;
  for (const char c : s) {
    if (!pelkora::IsAsciiDigit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// An IP literal, IPv6 possibly with a zone ("fe80::1%en0", as macOS prints
// link-local hops).
bool isAddress(std::string_view s) {
  const std::size_t pct = s.find('%');
  if (pct != std::string_view::npos) {
    if (pct + 1 == s.size() || s.find(':') == std::string_view::npos) return false;
    s = s.substr(0, pct);
  }
  return pelkora::ParseAddress(s).has_value();
}

// "(address)" as printed after a name, with an optional ':' or ',' after it.
std::optional<std::string_view> parenthesised(std::string_view s) {
  if (!s.empty() && (s.back() == ':' || s.back() == ',')) s.remove_suffix(1);
  if (s.size() < 3 || s.front() != '(' || s.back() != ')') return std::nullopt;
  s = s.substr(1, s.size() - 2);
  if (!isAddress(s)) return std::nullopt;
  return s;
}

// The value of "key=value" when `word` starts with key=.
std::optional<std::string_view> valueOf(std::string_view word, std::string_view key) {
  if (word.size() <= key.size() + 1 || !word.starts_with(key) || word[key.size()] != '=') return std::nullopt;
  return word.substr(key.size() + 1);
}

// What follows `word` (a view into `text`) in `text`.
std::string_view after(std::string_view text, std::string_view word) {
  return text.substr(static_cast<std::size_t>(word.data() - text.data()) + word.size());
}

bool isHex(std::string_view s) {
  if (s.empty() || s.size() > 8) return false;
  for (const char c : s) {
    if (!pelkora::IsAsciiDigit(c) && !((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The number at the end of `s` ("... (mtu = 1400)", "mtu=1280"), "" for none.
std::string trailingNumber(std::string_view s) {
  while (!s.empty() && (s.back() == ')' || isSpace(s.back()))) s.remove_suffix(1);
  std::size_t from = s.size();
  while (from > 0 && pelkora::IsAsciiDigit(s[from - 1])) --from;
  return std::string(s.substr(from));
}

}  // namespace

PingError DescribePingError(std::string_view reason) {
  using K = PingError::Kind;
  struct Known {
    std::string_view words;  // the whole reason, or its start where a number follows
    bool prefix;
    K kind;
    std::string_view text;
  };
  // iputils (IPv4, then ICMPv6) and macOS ping, code by code.
  static constexpr Known kKnown[] = {
      {"Destination Net Unreachable for Type of Service", false, K::Unreachable, "网络不可达（服务类型）"},
      {"Destination Host Unreachable for Type of Service", false, K::Unreachable, "主机不可达（服务类型）"},
      {"Destination Net Unreachable", false, K::Unreachable, "网络不可达"},
      {"Destination Host Unreachable", false, K::Unreachable, "主机不可达"},
      {"Destination Protocol Unreachable", false, K::Unreachable, "协议不可达"},
      {"Destination Port Unreachable", false, K::Unreachable, "端口不可达"},
      {"Source Route Failed", false, K::Unreachable, "源路由失败"},
      {"Destination Net Unknown", false, K::Unreachable, "目标网络未知"},
      {"Destination Host Unknown", false, K::Unreachable, "目标主机未知"},
      {"Source Host Isolated", false, K::Prohibited, "源主机被隔离"},
      {"Destination Net Prohibited", false, K::Prohibited, "禁止访问目标网络"},
      {"Destination Host Prohibited", false, K::Prohibited, "禁止访问目标主机"},
      {"Packet filtered", false, K::Prohibited, "通信被管理禁止（过滤）"},
      {"Communication prohibited by filter", false, K::Prohibited, "通信被管理禁止（过滤）"},
      {"Precedence Violation", false, K::Prohibited, "优先级违规"},
      {"Precedence Cutoff", false, K::Prohibited, "优先级过低被截止"},
      {"Dest Unreachable, Bad Code", true, K::Unreachable, "不可达，代码 "},
      // This program's own ping where the system tells no code or MTU (the
      // Windows ICMP API), iputils' words without the number.
      {"Destination Unreachable", false, K::Unreachable, "不可达"},
      {"Frag needed and DF set", false, K::TooBig, "需要分片但设置了不分片"},
      {"Destination unreachable", false, K::Unreachable, "不可达"},
      {"Packet too big", false, K::TooBig, "包过大"},
      {"Frag needed and DF set", true, K::TooBig, "需要分片但设置了不分片，MTU "},
      {"Time to live exceeded", false, K::TimeExceeded, "TTL 耗尽"},
      {"Frag reassembly time exceeded", false, K::TimeExceeded, "分片重组超时"},
      {"Destination unreachable: No route", false, K::Unreachable, "没有路由"},
      {"Destination unreachable: Administratively prohibited", false, K::Prohibited, "通信被管理禁止"},
      {"Destination unreachable: Beyond scope of source address", false, K::Unreachable, "超出源地址的范围"},
      {"Destination unreachable: Address unreachable", false, K::Unreachable, "地址不可达"},
      {"Destination unreachable: Port unreachable", false, K::Unreachable, "端口不可达"},
      {"Destination unreachable: Source address failed ingress/egress policy", false, K::Prohibited,
       "源地址不符合出入策略"},
      {"Destination unreachable: Reject route to destination", false, K::Prohibited, "到目标的路由拒绝通信"},
      {"Destination unreachable: Unknown code", true, K::Unreachable, "不可达，代码 "},
      {"Time exceeded: Hop limit", false, K::TimeExceeded, "跳数限制耗尽"},
      {"Time exceeded: Defragmentation failure", false, K::TimeExceeded, "分片重组超时"},
      {"Packet too big: mtu=", true, K::TooBig, "包过大，MTU "},
      {"Redirect", true, K::Redirect, "重定向"},
  };
  const std::string_view t = trim(reason);
  PingError out;
  for (const Known& k : kKnown) {
    if (k.prefix ? !t.starts_with(k.words) : t != k.words) continue;
    out.kind = k.kind;
    out.text = std::string(k.text);
    if (k.prefix && k.kind != K::Redirect) {
      const std::string n = trailingNumber(t);
      if (n.empty()) {
        out.text = std::string(t);  // a form not known after all: its own words
        out.kind = K::Other;
      } else {
        out.text += n;
      }
    }
    break;
  }
  if (out.text.empty()) out.text = std::string(t);
  switch (out.kind) {
    case K::Unreachable: out.status = "不可达"; break;
    case K::Prohibited: out.status = "被禁止"; break;
    case K::TimeExceeded: out.status = "TTL 耗尽"; break;
    case K::TooBig: out.status = "包过大"; break;
    case K::Redirect: out.status = "重定向"; break;
    case K::Other: out.status = "出错"; break;
  }
  return out;
}

std::string_view TraceNoteText(std::string_view note) {
  if (note == "!H") return "主机不可达";
  if (note == "!N") return "网络不可达";
  if (note == "!P") return "协议不可达";
  if (note == "!S") return "源路由失败";
  if (note == "!X" || note == "!A" || note == "!C") return "通信被禁止";
  if (note == "!V") return "主机优先级违规";
  if (note.starts_with("!F")) return "需要分片";
  return "";
}

std::string_view SystemErrorText(std::string_view words) {
  static constexpr std::pair<std::string_view, std::string_view> kKnown[] = {
      {"Network is unreachable", "网络不可达"},
      {"No route to host", "主机不可达"},
      {"Operation not permitted", "操作不被允许"},
      {"Permission denied", "权限不足"},
      {"Cannot assign requested address", "地址不可用"},
      {"Address family not supported by protocol", "本机不支持该地址族"},
      {"No buffer space available", "缓冲区不足"},
      {"Message too long", "报文过长"},
      {"Host is down", "主机已关闭"},
      {"Connection refused", "连接被拒绝"},
  };
  for (const auto& [english, chinese] : kKnown) {
    if (trim(words) == english) return chinese;
  }
  return "";
}

TraceLine ParseTraceLine(std::string_view line) {
  TraceLine out;
  const std::string_view t = trim(line);
  if (t.starts_with("traceroute to ") || t.starts_with("traceroute6 to ")) {
    out.kind = TraceLine::Kind::Header;
    const auto known = [](std::string_view p) { return p == "icmp" || p == "udp" || p == "tcp"; };
    const std::size_t comma = t.rfind(", ");
    std::string_view last = comma == std::string_view::npos ? std::string_view() : t.substr(comma + 2);
    std::string_view instead;
    constexpr std::string_view kInstead = " instead of ";
    if (const std::size_t at = last.find(kInstead); at != std::string_view::npos) {
      instead = last.substr(at + kInstead.size());
      last = last.substr(0, at);
    }
    constexpr std::string_view kProbes = " probes";
    if (last.ends_with(kProbes)) {
      const std::string_view protocol = last.substr(0, last.size() - kProbes.size());
      if (known(protocol) && (instead.empty() || (known(instead) && instead != protocol))) {
        out.protocol = std::string(protocol);
        out.insteadOf = std::string(instead);
      }
    }
    return out;
  }
  const auto words = splitWords(t);
  if (words.empty()) return out;
  std::size_t i = 0;
  TraceLine hop;
  hop.kind = TraceLine::Kind::Hop;
  if (const auto n = integer(words[0])) {
    if (*n < 1 || *n > 255) return out;
    hop.number = *n;
    i = 1;
  } else if (!isAddress(words[0]) || line.empty() || !isSpace(line.front())) {
    // A continuation line is indented and starts with an address.
    return out;
  }
  std::string current;
  for (; i < words.size(); ++i) {
    const std::string_view w = words[i];
    if (w == "*") {
      hop.probes.push_back({});
    } else if (isAddress(w)) {
      current = std::string(w);
    } else if (const auto inner = parenthesised(w)) {
      current = std::string(*inner);
    } else if (const auto ms = number(w); ms && i + 1 < words.size() && words[i + 1] == "ms") {
      if (current.empty()) return out;
      hop.probes.push_back({current, *ms, ""});
      ++i;
    } else if (w.size() > 1 && w.front() == '!') {
      if (hop.probes.empty() || !hop.probes.back().ms || !hop.probes.back().note.empty()) return out;
      hop.probes.back().note = std::string(w);
    } else if (i + 1 < words.size() && parenthesised(words[i + 1])) {
      // A name; the address after it is what counts.
    } else {
      return out;
    }
  }
  if (hop.probes.empty()) return out;
  return hop;
}

PingLine ParsePingLine(std::string_view line) {
  PingLine out;
  const std::string_view t = trim(line);
  if (t.starts_with("PING ") || t.starts_with("PING6(")) {
    out.kind = PingLine::Kind::Header;
    return out;
  }
  if (t.starts_with("--- ") && t.ends_with(" statistics ---")) {
    out.kind = PingLine::Kind::StatsHeader;
    return out;
  }
  // The tool's own messages: "ping: sendmsg: Network is unreachable",
  // "Warning: time of day goes back (-44us), taking countermeasures".
  for (const std::string_view who : {"ping: ", "ping6: ", "Warning: ", "WARNING: "}) {
    if (t.starts_with(who) && t.size() > who.size()) {
      out.kind = PingLine::Kind::Message;
      out.reason = std::string(t);
      return out;
    }
  }
  const auto words = splitWords(t);
  if (words.empty()) return out;

  // "pipe 4" (iputils, after the statistics)
  if (words.size() == 2 && words[0] == "pipe" && integer(words[1])) {
    out.kind = PingLine::Kind::Pipe;
    return out;
  }
  // macOS prints the header of the packet an error answer returned:
  // "Vr HL TOS  Len   ID Flg  off TTL Pro  cks      Src      Dst", then
  // " 4  5  00 5400 9c3c   0 0000  40  01 ee8c 192.168.1.5  10.0.0.9".
  if (words.size() == 12 && words[0] == "Vr" && words[1] == "HL" && words[2] == "TOS" && words[11] == "Dst") {
    out.kind = PingLine::Kind::Dump;
    return out;
  }
  if (words.size() >= 12 && isAddress(words[10]) && isAddress(words[11])) {
    bool hex = true;
    for (std::size_t i = 0; i < 10; ++i) hex = hex && isHex(words[i]);
    if (hex) {
      out.kind = PingLine::Kind::Dump;
      return out;
    }
  }

  // "4 packets transmitted, 3 received, +1 errors, 25% packet loss, time 3004ms"
  // "4 packets transmitted, 4 packets received, 0.0% packet loss"
  if (words.size() >= 6 && words[1] == "packets" && words[2] == "transmitted,") {
    const auto sent = integer(words[0]);
    const auto got = integer(words[3]);
    if (!sent || !got) return out;
    const std::size_t pct = t.find("% packet loss");
    if (pct == std::string_view::npos) return out;
    std::size_t from = pct;
    while (from > 0 && (pelkora::IsAsciiDigit(t[from - 1]) || t[from - 1] == '.')) --from;
    const auto loss = number(t.substr(from, pct - from));
    if (!loss) return out;
    out.kind = PingLine::Kind::Stats;
    out.transmitted = *sent;
    out.received = *got;
    out.lossPercent = *loss;
    return out;
  }

  // "rtt min/avg/max/mdev = a/b/c/d ms", "round-trip min/avg/max/stddev = ...",
  // "round-trip min/avg/max/std-dev = ...", "round-trip min/avg/max = a/b/c ms"
  if ((words[0] == "rtt" || words[0] == "round-trip") && words.size() == 5 && words[2] == "=" &&
      words[1].starts_with("min/avg/max") && words[4] == "ms") {
    std::vector<double> values;
    std::string_view rest = words[3];
    for (;;) {
      const std::size_t slash = rest.find('/');
      const auto v = number(rest.substr(0, slash));
      if (!v) return out;
      values.push_back(*v);
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    if (values.size() != 3 && values.size() != 4) return out;
    out.kind = PingLine::Kind::Rtt;
    out.min = values[0];
    out.avg = values[1];
    out.max = values[2];
    if (values.size() == 4) out.mdev = values[3];
    return out;
  }

  // "no answer yet for icmp_seq=2" (iputils -O)
  if (words.size() == 5 && words[0] == "no" && words[1] == "answer" && words[2] == "yet" && words[3] == "for") {
    const auto v = valueOf(words[4], "icmp_seq");
    const auto seq = v ? integer(*v) : std::nullopt;
    if (!seq) return out;
    out.kind = PingLine::Kind::Lost;
    out.seq = seq;
    return out;
  }
  // "Request timeout for icmp_seq 1" (macOS)
  if (words.size() == 5 && words[0] == "Request" && words[1] == "timeout" && words[2] == "for" &&
      words[3] == "icmp_seq") {
    const auto seq = integer(words[4]);
    if (!seq) return out;
    out.kind = PingLine::Kind::Lost;
    out.seq = seq;
    return out;
  }

  // "From 10.0.0.1 icmp_seq=1 Destination Host Unreachable" (iputils)
  if (words.size() >= 4 && words[0] == "From") {
    std::size_t i = 1;
    std::string_view who = words[1];
    if (!who.empty() && who.back() == ':') who.remove_suffix(1);
    if (!isAddress(who)) return out;
    if (i + 1 < words.size() && parenthesised(words[i + 1])) {
      who = *parenthesised(words[i + 1]);
      ++i;
    }
    const auto v = valueOf(words[i + 1], "icmp_seq");
    const auto seq = v ? integer(*v) : std::nullopt;
    if (!seq) return out;
    const std::string_view reason = trim(after(t, words[i + 1]));
    if (reason.empty()) return out;
    out.kind = PingLine::Kind::Error;
    out.seq = seq;
    out.from = std::string(who);
    out.reason = std::string(reason);
    return out;
  }

  // "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.045 ms"
  // "64 bytes from name (1.2.3.4): icmp_seq=1 ttl=57 time=12.3 ms (DUP!)"
  // "16 bytes from ::1, icmp_seq=0 hlim=64 time=0.063 ms" (macOS ping6)
  // "92 bytes from 10.0.0.1: Destination Host Unreachable" (macOS)
  if (words.size() >= 4 && integer(words[0]) && words[1] == "bytes" && words[2] == "from") {
    std::size_t i = 3;
    std::string_view who = words[3];
    bool ended = !who.empty() && (who.back() == ':' || who.back() == ',');
    if (ended) who.remove_suffix(1);
    if (!ended && i + 1 < words.size()) {
      const std::string_view next = words[i + 1];
      if (!next.empty() && (next.back() == ':' || next.back() == ',') && parenthesised(next)) {
        who = *parenthesised(next);
        ended = true;
        ++i;
      }
    }
    if (!ended || !isAddress(who)) return out;
    ++i;
    PingLine reply;
    reply.from = std::string(who);
    bool haveTime = false;
    bool sawField = false;
    for (; i < words.size(); ++i) {
      const std::string_view w = words[i];
      if (const auto v = valueOf(w, "icmp_seq")) {
        reply.seq = integer(*v);
        if (!reply.seq) return out;
        sawField = true;
      } else if (const auto ttl = valueOf(w, w.starts_with("hlim") ? "hlim" : "ttl")) {
        reply.ttl = integer(*ttl);
        if (!reply.ttl) return out;
        sawField = true;
      } else if (const auto time = valueOf(w, "time")) {
        const auto ms = number(*time);
        if (!ms || i + 1 >= words.size() || words[i + 1] != "ms") return out;
        reply.ms = *ms;
        haveTime = true;
        ++i;
      } else if (w == "(DUP!)") {
        reply.duplicate = true;
      } else if (!sawField && !haveTime) {
        // No fields: the rest is an error message (macOS).
        out.kind = PingLine::Kind::Error;
        out.from = reply.from;
        out.reason = std::string(trim(t.substr(static_cast<std::size_t>(w.data() - t.data()))));
        return out;
      } else {
        return out;
      }
    }
    if (!haveTime || !reply.seq) return out;
    reply.kind = PingLine::Kind::Reply;
    return reply;
  }
  return out;
}

PingLine ParseTcpingLine(std::string_view line) {
  PingLine out;
  const std::string_view t = trim(line);
  if (t.starts_with("--- ")) {
    out.kind = PingLine::Kind::StatsHeader;
    return out;
  }
  const auto words = splitWords(t);
  if (words.size() < 3 || words[0] != "连接") return out;
  const std::string_view target = words[1];
  if (words[2] == "成功" && words.size() == 5 && words[4] == "ms") {
    const auto v = valueOf(words[3], "时间");
    const auto ms = v ? number(*v) : std::nullopt;
    if (!ms) return out;
    out.kind = PingLine::Kind::Reply;
    out.from = std::string(target);
    out.ms = *ms;
    return out;
  }
  if (words[2] == "超时") {
    out.kind = PingLine::Kind::Lost;
    out.from = std::string(target);
    out.reason = "超时";
    return out;
  }
  if (words[2] == "失败:" && words.size() >= 4) {
    out.kind = PingLine::Kind::Error;
    out.from = std::string(target);
    out.reason = std::string(trim(after(t, words[2])));
    return out;
  }
  return out;
}

}  // namespace service::tools
