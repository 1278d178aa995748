// SPDX-License-Identifier: Apache-2.0
#include "service/tools/tools.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <thread>

#include "address/address.h"
#include "service/tools/tcping_io.h"

namespace service::tools {

// Each tool's arguments bound its run on their own (echo count, reply wait,
// hop count, probe wait); the server's run time-out is the outer bound.
std::vector<std::string> ToolArgv(const ToolRequest& request, const std::string& selfExe) {
  const std::string& addr = request.address;
  const ToolOptions& o = request.options;
  const std::string count = std::to_string(o.count);
  const std::string interval = SecondsText(o.interval);
  const std::string size = std::to_string(o.size);
  switch (request.tool) {
    case Tool::Tcping: return {selfExe, "--tcping", addr, OptionsQuery(Tool::Tcping, o)};
    case Tool::Mtr: return {selfExe, "--mtr", addr, OptionsQuery(Tool::Mtr, o)};
#if defined(_WIN32)
    // ping.exe and tracert.exe print in the console's code page and tracert
    // is not everywhere: ping and traceroute are this program's own, over
    // the ICMP API (ping_run.h, service/probe/).
    case Tool::Ping: return {selfExe, "--ping", addr, OptionsQuery(Tool::Ping, o)};
    case Tool::Traceroute: return {selfExe, "--trace", addr, OptionsQuery(Tool::Traceroute, o)};
#elif defined(__APPLE__)
    // The system's own tools by path: a Homebrew inetutils `ping` earlier
    // on PATH takes other options.
    case Tool::Ping:
      // ping6 has no per-reply wait of its own; the run's time-out bounds it.
      if (request.ipv6) return {"/sbin/ping6", "-n", "-c", count, "-i", interval, "-s", size, "--", addr};
      return {"/sbin/ping", "-n", "-c", count, "-i", interval, "-s", size, "-W", "2000", "--", addr};
    case Tool::Traceroute: return SystemTracerouteArgv(request);
#else
    // iputils ping and traceroute 2.1, found on PATH (distributions put
    // them in /usr/bin, /bin or /usr/sbin). The family is always given, so
    // the tool never picks one by itself. Traceroute's default of one UDP
    // probe per hop gives one line per hop, and an unanswered path ends
    // sooner; ICMP (-I) and TCP (-T, to a fixed port) need a raw socket or
    // the kernel's ping sockets. Ping's -O reports an echo without answer as
    // soon as the next one goes out.
    case Tool::Ping:
      return {"ping", "-n", "-O", "-c", count, "-i", interval, "-s", size, "-W", "2", request.ipv6 ? "-6" : "-4",
              "--",   addr};
    // Traceroute is this program's prober (service/probe/): one socket per
    // probe, no privilege for any protocol.
    case Tool::Traceroute: return {selfExe, "--trace", addr, OptionsQuery(Tool::Traceroute, o)};
#endif
  }
  return {};
}

std::vector<std::string> SystemTracerouteArgv(const ToolRequest& request) {
  const std::string& addr = request.address;
  const ToolOptions& o = request.options;
  const std::string probes = std::to_string(o.probes);
  const std::string port = std::to_string(o.port);
  std::vector<std::string> argv;
  const auto add = [&argv](std::initializer_list<std::string> args) { argv.insert(argv.end(), args); };
#if defined(__APPLE__)
  add({request.ipv6 ? "/usr/sbin/traceroute6" : "/usr/sbin/traceroute", "-n", "-m", "30", "-w", "2", "-q", probes});
  // TCP probes keep their destination port: -e for traceroute; traceroute6's -T takes -p as it is.
  if (o.protocol == Protocol::Icmp) add({"-I"});
  if (o.protocol == Protocol::Tcp) {
    if (request.ipv6) {
      add({"-T", "-p", port});
    } else {
      add({"-P", "tcp", "-e", "-p", port});
    }
  }
  add({"--", addr});
#else
  // Traceroute 2.1 on PATH; ICMP (-I) and TCP (-T, to a fixed port) need a
  // raw socket or the kernel's ping sockets.
  add({"traceroute", "-n", "-m", "30", "-w", "2", "-q", probes});
  if (o.protocol == Protocol::Icmp) add({"-I"});
  if (o.protocol == Protocol::Tcp) add({"-T", "-p", port});
  add({request.ipv6 ? "-6" : "-4", "--", addr});
#endif
  return argv;
}

bool WriteLine(int fd, std::string line) {
  line += '\n';
  return WriteAll(fd, line);
}

namespace {

using Clock = std::chrono::steady_clock;

std::string FailureText(const ConnectOutcome& o) {
  switch (o.failure) {
    case ConnectFailure::Refused: return "连接被拒绝";
    case ConnectFailure::NetUnreachable: return "网络不可达";
    case ConnectFailure::HostUnreachable: return "主机不可达";
    case ConnectFailure::TimedOut: return "超时";
    case ConnectFailure::Reset: return "连接被重置";
    case ConnectFailure::NotPermitted: return "不允许连接";
    case ConnectFailure::AddressNotAvailable: return "地址不可用";
    case ConnectFailure::FamilyNotSupported: return "本机不支持该地址族";
    case ConnectFailure::None:
    case ConnectFailure::Other: break;
  }
  return o.detail.empty() ? "原因不明" : "错误 (" + o.detail + ")";
}

std::string Fixed3(double ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", ms);
  return buf;
}

// A decimal port 1..65535, without sign, space or leading zero.
bool ParsePort(std::string_view s) {
  if (s.empty() || s.size() > 5 || s[0] == '0') return false;
  unsigned v = 0;
  for (char c : s) {
    if (!pelkora::IsAsciiDigit(c)) return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v <= 65535;
}

}  // namespace

int RunTcping(const std::string& address, const std::string& port, const TcpingOptions& options, int outFd) {
  // The shared parser decides what an address is; getaddrinfo (numeric only,
  // never a name lookup) only builds the socket address. It alone would
  // also take forms such as "127.1".
  const auto parsed = pelkora::ParseAddress(address);
  if (!parsed || !ParsePort(port) || options.tries < 1) {
    WriteLine(outFd, "参数错误: 需要 IP 地址和 1-65535 之间的端口");
    return 2;
  }
  if (!StartSockets()) {
    WriteLine(outFd, "错误: 本机的网络接口不可用");
    return 2;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (getaddrinfo(address.c_str(), port.c_str(), &hints, &res) != 0 || res == nullptr) {
    if (res) freeaddrinfo(res);
    WriteLine(outFd, "参数错误: 无法解析地址 " + address);
    return 2;
  }
  const std::string target = (res->ai_family == AF_INET6 ? "[" + address + "]" : address) + ":" + port;

  int successes = 0;
  double minMs = 0, maxMs = 0, sumMs = 0;
  for (int i = 0; i < options.tries; ++i) {
    const auto start = Clock::now();
    const ConnectOutcome o =
        ConnectOnce(res->ai_addr, static_cast<int>(res->ai_addrlen), res->ai_family, res->ai_protocol, options.timeout);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::string line = "连接 " + target;
    if (o.ok) {
      line += " 成功 时间=" + Fixed3(ms) + " ms";
      minMs = successes == 0 ? ms : std::min(minMs, ms);
      maxMs = successes == 0 ? ms : std::max(maxMs, ms);
      sumMs += ms;
      ++successes;
    } else if (o.timedOut) {
      line += " 超时 (" + std::to_string(options.timeout.count()) + " ms)";
    } else {
      line += " 失败: " + FailureText(o);
    }
    if (!WriteLine(outFd, line)) break;  // nobody reads any more
    if (i + 1 < options.tries) {
      // Tries start an interval apart, like ping's echoes.
      const auto next = start + options.interval;
      if (next > Clock::now()) std::this_thread::sleep_until(next);
    }
  }
  freeaddrinfo(res);

  std::string summary = "--- " + target + " 共 " + std::to_string(options.tries) + " 次, 成功 " +
                        std::to_string(successes) + " 次, 失败 " + std::to_string(options.tries - successes) + " 次";
  if (successes > 0) {
    summary +=
        ", 时间 最小/平均/最大 = " + Fixed3(minMs) + "/" + Fixed3(sumMs / successes) + "/" + Fixed3(maxMs) + " ms";
  }
  WriteLine(outFd, summary);
  return successes > 0 ? 0 : 1;
}

}  // namespace service::tools
