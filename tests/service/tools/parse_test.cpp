// SPDX-License-Identifier: Apache-2.0
// The output readers against the lines the real tools print: Linux iputils
// ping 20221126 and traceroute 2.1, macOS ping, ping6, traceroute and
// traceroute6, and the tcping mode; and against lines they must not take.
#include "service/tools/parse.h"

#include <gtest/gtest.h>

namespace service::tools {
namespace {

using TK = TraceLine::Kind;
using PK = PingLine::Kind;

// A probe written as "address ms note", "*" for none.
std::string describe(const TraceLine& l) {
  std::string s = std::to_string(l.number) + ":";
  for (const auto& p : l.probes) {
    s += " ";
    if (!p.ms) {
      s += "*";
      continue;
    }
    char ms[32];
    std::snprintf(ms, sizeof ms, "%g", *p.ms);
    s += p.address + "=" + ms;
    if (!p.note.empty()) s += p.note;
  }
  return s;
}

TEST(ParseTrace, RealLinesOfBothSystems) {
  struct Case {
    const char* line;
    TK kind;
    const char* hop;  // describe() of a Hop
  } cases[] = {
      // Linux traceroute 2.1 (-n, one probe per hop as the service runs it,
      // and the default three)
      {"traceroute to 127.0.0.1 (127.0.0.1), 30 hops max, 60 byte packets", TK::Header, ""},
      {"traceroute to ::1 (::1), 30 hops max, 80 byte packets", TK::Header, ""},
      {" 1  127.0.0.1  0.525 ms", TK::Hop, "1: 127.0.0.1=0.525"},
      {" 2  *", TK::Hop, "2: *"},
      {" 3  * * *", TK::Hop, "3: * * *"},
      {"12  202.97.12.1  31.207 ms  30.998 ms  31.112 ms", TK::Hop,
       "12: 202.97.12.1=31.207 202.97.12.1=30.998 202.97.12.1=31.112"},
      {" 5  10.1.1.1  5.123 ms 10.1.1.2  5.456 ms *", TK::Hop, "5: 10.1.1.1=5.123 10.1.1.2=5.456 *"},
      {" 6  192.0.2.9  3.001 ms !H  3.100 ms !H *", TK::Hop, "6: 192.0.2.9=3.001!H 192.0.2.9=3.1!H *"},
      {" 7  198.51.100.1  1.5 ms !N", TK::Hop, "7: 198.51.100.1=1.5!N"},
      {" 8  198.51.100.2  1.5 ms !F-1500", TK::Hop, "8: 198.51.100.2=1.5!F-1500"},
      {" 1  2001:db8::1  0.041 ms", TK::Hop, "1: 2001:db8::1=0.041"},
      {"30  *", TK::Hop, "30: *"},
      // without -n: the address in brackets counts
      {" 1  gateway (192.168.1.1)  0.412 ms", TK::Hop, "1: 192.168.1.1=0.412"},
      // macOS traceroute and traceroute6
      {"traceroute6 to ::1 (::1) from ::1, 64 hops max, 12 byte packets", TK::Header, ""},
      {" 1  192.168.1.1  2.138 ms  1.410 ms  1.294 ms", TK::Hop,
       "1: 192.168.1.1=2.138 192.168.1.1=1.41 192.168.1.1=1.294"},
      {" 3  100.64.0.1  9.585 ms", TK::Hop, "3: 100.64.0.1=9.585"},
      {"    100.64.0.5  10.027 ms  9.751 ms", TK::Hop, "0: 100.64.0.5=10.027 100.64.0.5=9.751"},
      {" 1  fe80::1%en0  1.544 ms  1.098 ms", TK::Hop, "1: fe80::1%en0=1.544 fe80::1%en0=1.098"},
      {" 4  72.14.215.85  12.022 ms !H", TK::Hop, "4: 72.14.215.85=12.022!H"},
      // not hops: shown as they are
      {"traceroute: unknown host nowhere", TK::Unknown, ""},
      {"Cannot handle \"host\" cmdline arg `-x' on position 1 (argc 1)", TK::Unknown, ""},
      {"", TK::Unknown, ""},
      {" 1", TK::Unknown, ""},
      {" 0  127.0.0.1  1.0 ms", TK::Unknown, ""},
      {"256  127.0.0.1  1.0 ms", TK::Unknown, ""},
      {" 1  127.0.0.1  fast ms", TK::Unknown, ""},
      {" 1  1.0 ms", TK::Unknown, ""},  // a time before any address
      {" 1  !H", TK::Unknown, ""},
      {" 1  127.0.0.1  1.0 ms  <script>", TK::Unknown, ""},
      {" 1  127.0.0.1  -1.0 ms", TK::Unknown, ""},
      {"127.0.0.1  1.0 ms", TK::Unknown, ""},  // a continuation is indented
      {" 1  127.0.0.01  1.0 ms", TK::Unknown, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const TraceLine l = ParseTraceLine(c.line);
    EXPECT_EQ(l.kind, c.kind);
    if (c.kind == TK::Hop) {
      EXPECT_EQ(describe(l), c.hop);
    }
  }
}

// Times are read to the nearest double whatever their length, and in no
// locale but the tools' own: "0.1" is the double 0.1, not 0 or 1.
// This service's own traceroute names its probes in its header, and the
// protocol asked for that they stand in for.
TEST(ParseTraceLine, TheHeaderNamesTheProbes) {
  struct Case {
    const char* line;
    const char* protocol;
    const char* insteadOf;
  } cases[] = {
      {"traceroute to 1.2.3.4 (1.2.3.4), 30 hops max, udp probes", "udp", ""},
      {"traceroute to 1.2.3.4 (1.2.3.4), 30 hops max, icmp probes instead of udp", "icmp", "udp"},
      {"traceroute to 1.2.3.4 (1.2.3.4), 30 hops max, udp probes instead of icmp", "udp", "icmp"},
      {"traceroute to 1.2.3.4 (1.2.3.4), 30 hops max, icmp probes instead of icmp", "", ""},
      {"traceroute to 1.2.3.4 (1.2.3.4), 30 hops max, icmp probes instead of sctp", "", ""},
      {"traceroute to 1.2.3.4 (1.2.3.4), 30 hops max, sctp probes", "", ""},
      {"traceroute to 1.2.3.4 (1.2.3.4), 30 hops max, 60 byte packets", "", ""},
  };
  for (const auto& c : cases) {
    const TraceLine l = ParseTraceLine(c.line);
    EXPECT_EQ(l.kind, TraceLine::Kind::Header) << c.line;
    EXPECT_EQ(l.protocol, c.protocol) << c.line;
    EXPECT_EQ(l.insteadOf, c.insteadOf) << c.line;
  }
}

TEST(ParseTrace, TimesAreTheNearestDouble) {
  struct Case {
    const char* ms;
    double want;
    double tolerance;  // relative; 0 for the exact nearest double
  } cases[] = {
      {"0.1", 0.1, 0},
      {"31.207", 31.207, 0},
      {"000.525", 0.525, 0},
      {"0.0000000000000000000001", 1e-22, 0},
      {"123456789012345", 123456789012345.0, 0},
      {"1.00000000000000000000000000001", 1.0, 0},
      {"0.12345678901234567890123", 0.12345678901234567890123, 1e-15},
      {"123456789012345678901234567890.5", 1.234567890123456789e29, 1e-15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    const TraceLine l = ParseTraceLine(std::string(" 1  127.0.0.1  ") + c.ms + " ms");
    ASSERT_EQ(l.kind, TK::Hop);
    ASSERT_EQ(l.probes.size(), 1u);
    ASSERT_TRUE(l.probes[0].ms);
    if (c.tolerance == 0) {
      EXPECT_EQ(*l.probes[0].ms, c.want);
    } else {
      EXPECT_NEAR(*l.probes[0].ms, c.want, c.want * c.tolerance);
    }
  }
  // So many digits that no double holds them: not a time.
  EXPECT_EQ(ParseTraceLine(" 1  127.0.0.1  " + std::string(400, '9') + " ms").kind, TK::Unknown);
}

std::string describe(const PingLine& l) {
  char buf[256];
  switch (l.kind) {
    case PK::Reply:
      std::snprintf(buf, sizeof buf, "reply %d from %s ttl %d %g ms%s", l.seq.value_or(-1), l.from.c_str(),
                    l.ttl.value_or(-1), l.ms, l.duplicate ? " dup" : "");
      return buf;
    case PK::Lost: std::snprintf(buf, sizeof buf, "lost %d %s", l.seq.value_or(-1), l.reason.c_str()); return buf;
    case PK::Error:
      std::snprintf(buf, sizeof buf, "error %d from %s: %s", l.seq.value_or(-1), l.from.c_str(), l.reason.c_str());
      return buf;
    case PK::Stats:
      std::snprintf(buf, sizeof buf, "stats %d %d %g%%", l.transmitted, l.received, l.lossPercent);
      return buf;
    case PK::Rtt:
      std::snprintf(buf, sizeof buf, "rtt %g %g %g %g", l.min, l.avg, l.max, l.mdev.value_or(-1));
      return buf;
    case PK::Pipe: return "pipe";
    case PK::Message: return "message " + l.reason;
    case PK::Dump: return "dump";
    case PK::Header: return "header";
    case PK::StatsHeader: return "statsheader";
    case PK::Unknown: return "unknown";
  }
  return "";
}

TEST(ParsePing, RealLinesOfBothSystems) {
  struct Case {
    const char* line;
    const char* want;
  } cases[] = {
      // Linux iputils
      {"PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.", "header"},
      {"PING ::1(::1) 56 data bytes", "header"},
      {"64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.039 ms", "reply 1 from 127.0.0.1 ttl 64 0.039 ms"},
      {"64 bytes from ::1: icmp_seq=1 ttl=64 time=0.040 ms", "reply 1 from ::1 ttl 64 0.04 ms"},
      {"64 bytes from 8.8.8.8: icmp_seq=12 ttl=115 time=153 ms", "reply 12 from 8.8.8.8 ttl 115 153 ms"},
      {"64 bytes from 127.0.0.1: icmp_seq=2 ttl=64 time=0.049 ms (DUP!)", "reply 2 from 127.0.0.1 ttl 64 0.049 ms dup"},
      {"64 bytes from dns.google (8.8.8.8): icmp_seq=3 ttl=115 time=10.2 ms", "reply 3 from 8.8.8.8 ttl 115 10.2 ms"},
      {"no answer yet for icmp_seq=2", "lost 2 "},
      {"From 10.0.0.1 icmp_seq=1 Destination Host Unreachable", "error 1 from 10.0.0.1: Destination Host Unreachable"},
      {"From 2001:db8::1 icmp_seq=4 Destination unreachable: Address unreachable",
       "error 4 from 2001:db8::1: Destination unreachable: Address unreachable"},
      {"--- 127.0.0.1 ping statistics ---", "statsheader"},
      {"2 packets transmitted, 2 received, 0% packet loss, time 1023ms", "stats 2 2 0%"},
      {"4 packets transmitted, 0 received, +4 errors, 100% packet loss, time 3054ms", "stats 4 0 100%"},
      {"4 packets transmitted, 3 received, +1 duplicates, 25% packet loss, time 3004ms", "stats 4 3 25%"},
      {"rtt min/avg/max/mdev = 0.039/0.044/0.049/0.005 ms", "rtt 0.039 0.044 0.049 0.005"},
      {"From 10.77.0.1 icmp_seq=2 Packet filtered", "error 2 from 10.77.0.1: Packet filtered"},
      {"From 10.0.0.1 icmp_seq=1 Time to live exceeded", "error 1 from 10.0.0.1: Time to live exceeded"},
      {"pipe 4", "pipe"},
      {"ping: sendmsg: Network is unreachable", "message ping: sendmsg: Network is unreachable"},
      {"ping: connect: Network is unreachable", "message ping: connect: Network is unreachable"},
      {"Warning: time of day goes back (-44us), taking countermeasures",
       "message Warning: time of day goes back (-44us), taking countermeasures"},
      // macOS ping and ping6
      {"PING 127.0.0.1 (127.0.0.1): 56 data bytes", "header"},
      {"PING6(56=40+8+8 bytes) ::1 --> ::1", "header"},
      {"64 bytes from 127.0.0.1: icmp_seq=0 ttl=64 time=0.046 ms", "reply 0 from 127.0.0.1 ttl 64 0.046 ms"},
      {"16 bytes from ::1, icmp_seq=0 hlim=64 time=0.063 ms", "reply 0 from ::1 ttl 64 0.063 ms"},
      {"Request timeout for icmp_seq 1", "lost 1 "},
      {"92 bytes from 10.0.0.1: Destination Host Unreachable", "error -1 from 10.0.0.1: Destination Host Unreachable"},
      {"4 packets transmitted, 4 packets received, 0.0% packet loss", "stats 4 4 0%"},
      {"4 packets transmitted, 3 packets received, 25.0% packet loss", "stats 4 3 25%"},
      {"round-trip min/avg/max/stddev = 0.046/0.074/0.114/0.027 ms", "rtt 0.046 0.074 0.114 0.027"},
      {"round-trip min/avg/max/std-dev = 0.063/0.080/0.101/0.015 ms", "rtt 0.063 0.08 0.101 0.015"},
      {"round-trip min/avg/max = 0.1/0.2/0.3 ms", "rtt 0.1 0.2 0.3 -1"},
      // the packet an error returned, field by field
      {"Vr HL TOS  Len   ID Flg  off TTL Pro  cks      Src      Dst", "dump"},
      {" 4  5  00 5400 9c3c   0 0000  40  01 ee8c 192.168.1.5  10.0.0.9 ", "dump"},
      // not understood: shown as they are
      {"pipe", "unknown"},
      {"pipe x", "unknown"},
      {"ping: ", "unknown"},
      {" 4  5  00 5400 9c3c   0 0000  40  01 ee8c 192.168.1.5  <b>", "unknown"},
      {"", "unknown"},
      {"64 bytes from 127.0.0.1: icmp_seq=1 ttl=64", "unknown"},  // no time
      {"64 bytes from 127.0.0.1: icmp_seq=x ttl=64 time=1 ms", "unknown"},
      {"64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=1.0", "unknown"},  // no unit
      {"64 bytes from <b>: icmp_seq=1 ttl=64 time=1 ms", "unknown"},
      {"64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=-1 ms", "unknown"},
      {"rtt min/avg/max/mdev = 0.039/x/0.049/0.005 ms", "unknown"},
      {"rtt min/avg/max/mdev = 0.039/0.049 ms", "unknown"},
      {"x packets transmitted, 2 received, 0% packet loss", "unknown"},
      {"no answer yet for icmp_seq=", "unknown"},
      {"From 10.0.0.1 icmp_seq=1", "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(describe(ParsePingLine(c.line)), c.want);
  }
}

// Every error iputils and macOS ping print for an echo, in both families:
// its kind, the row's status and the words the page shows.
TEST(ParsePing, ErrorsSayWhatTheNetworkSaid) {
  using EK = PingError::Kind;
  struct Case {
    const char* reason;
    EK kind;
    const char* status;
    const char* text;
  } cases[] = {
      {"Destination Host Unreachable", EK::Unreachable, "不可达", "主机不可达"},
      {"Destination Net Unreachable", EK::Unreachable, "不可达", "网络不可达"},
      {"Destination Port Unreachable", EK::Unreachable, "不可达", "端口不可达"},
      {"Destination Host Unreachable for Type of Service", EK::Unreachable, "不可达", "主机不可达（服务类型）"},
      {"Packet filtered", EK::Prohibited, "被禁止", "通信被管理禁止（过滤）"},
      {"Destination Host Prohibited", EK::Prohibited, "被禁止", "禁止访问目标主机"},
      {"Communication prohibited by filter", EK::Prohibited, "被禁止", "通信被管理禁止（过滤）"},
      {"Time to live exceeded", EK::TimeExceeded, "TTL 耗尽", "TTL 耗尽"},
      {"Frag needed and DF set (mtu = 1400)", EK::TooBig, "包过大", "需要分片但设置了不分片，MTU 1400"},
      {"Dest Unreachable, Bad Code: 21", EK::Unreachable, "不可达", "不可达，代码 21"},
      {"Destination unreachable: No route", EK::Unreachable, "不可达", "没有路由"},
      {"Destination unreachable: Address unreachable", EK::Unreachable, "不可达", "地址不可达"},
      {"Destination unreachable: Administratively prohibited", EK::Prohibited, "被禁止", "通信被管理禁止"},
      {"Destination unreachable: Reject route to destination", EK::Prohibited, "被禁止", "到目标的路由拒绝通信"},
      {"Destination unreachable: Unknown code 9", EK::Unreachable, "不可达", "不可达，代码 9"},
      {"Time exceeded: Hop limit", EK::TimeExceeded, "TTL 耗尽", "跳数限制耗尽"},
      {"Packet too big: mtu=1280", EK::TooBig, "包过大", "包过大，MTU 1280"},
      {"Redirect Host(New nexthop: 10.0.0.2)", EK::Redirect, "重定向", "重定向"},
      // words not known here: the tool's own, never nothing
      {"Parameter problem: pointer = 20", EK::Other, "出错", "Parameter problem: pointer = 20"},
      {"Frag needed and DF set (mtu = ?)", EK::Other, "出错", "Frag needed and DF set (mtu = ?)"},
      // this program's own ping where the system names no MTU or code
      {"Frag needed and DF set", EK::TooBig, "包过大", "需要分片但设置了不分片"},
      {"Destination Unreachable", EK::Unreachable, "不可达", "不可达"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const PingError e = DescribePingError(c.reason);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.status, c.status);
    EXPECT_EQ(e.text, c.text);
  }
}

TEST(ParsePing, TcpingLines) {
  struct Case {
    const char* line;
    const char* want;
  } cases[] = {
      {"连接 127.0.0.1:80 成功 时间=0.123 ms", "reply -1 from 127.0.0.1:80 ttl -1 0.123 ms"},
      {"连接 [::1]:443 成功 时间=12.500 ms", "reply -1 from [::1]:443 ttl -1 12.5 ms"},
      {"连接 192.0.2.1:80 超时 (2000 ms)", "lost -1 超时"},
      {"连接 127.0.0.1:9 失败: 连接被拒绝", "error -1 from 127.0.0.1:9: 连接被拒绝"},
      {"连接 127.0.0.1:9 失败: 错误 (Protocol error)", "error -1 from 127.0.0.1:9: 错误 (Protocol error)"},
      {"--- 127.0.0.1:80 共 4 次, 成功 4 次, 失败 0 次, 时间 最小/平均/最大 = 0.1/0.2/0.3 ms", "statsheader"},
      {"参数错误: 需要 IP 地址和 1-65535 之间的端口", "unknown"},
      {"连接 127.0.0.1:80 成功 时间=fast ms", "unknown"},
      {"连接 127.0.0.1:80", "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(describe(ParseTcpingLine(c.line)), c.want);
  }
}

}  // namespace
}  // namespace service::tools
