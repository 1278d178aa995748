// SPDX-License-Identifier: Apache-2.0
#include "service/tools/mtr_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <thread>

#include "address/address.h"
#include "common/spawn.h"
#include "service/probe/prober.h"
#include "service/tools/mtr.h"
#include "service/tools/tools.h"

namespace service::tools {

int ParseMtrRounds(std::string_view text) {
  if (text.size() > 1 && text[0] == '0') return 0;
  return probe::ParseBounded(text, 1, kMtrMaxRounds).value_or(0);
}

pelkora::Result<RouteArgs> ParseRouteArgs(const std::vector<std::string_view>& args, bool mtr) {
  RouteArgs r;
  const std::size_t fixed = mtr ? 2 : 1;
  if (args.size() < fixed) return pelkora::Error::Make(mtr ? "takes ADDRESS ROUNDS" : "takes ADDRESS");
  const auto parsed = pelkora::ParseAddress(args[0]);
  if (!parsed || args[0].empty() || args[0][0] == '-') return pelkora::Error::Make("not an address");
  r.address = std::string(args[0]);
  if (mtr) {
    r.rounds = ParseMtrRounds(args[1]);
    if (r.rounds == 0) return pelkora::Error::Make("rounds are 1 to " + std::to_string(kMtrMaxRounds));
  }
  for (std::size_t i = fixed; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return pelkora::Error::Make(std::string(args[i]) + " takes a value");
    const std::string_view key = args[i], value = args[i + 1];
    if (key == "--protocol") {
      r.protocol = probe::ParseProbeProtocol(value);
      if (!r.protocol) return pelkora::Error::Make("--protocol is icmp, udp or tcp");
    } else if (key == "--port") {
      const auto port = probe::ParseBounded(value, 1, 65535);
      if (!port) return pelkora::Error::Make("--port is 1 to 65535");
      r.port = static_cast<std::uint16_t>(*port);
    } else if (key == "--probes") {
      const auto n = probe::ParseBounded(value, 1, probe::kMaxProbesPerHop);
      if (!n) return pelkora::Error::Make("--probes is 1 to 3");
      r.probesPerHop = *n;
    } else if (key == "--interval" && mtr) {
      const auto ms = probe::ParseBounded(value, static_cast<int>(probe::kMinInterval.count()),
                                          static_cast<int>(probe::kMaxInterval.count()));
      if (!ms) return pelkora::Error::Make("--interval is 1000 to 10000 ms");
      r.interval = std::chrono::milliseconds(*ms);
    } else {
      return pelkora::Error::Make("unknown option " + std::string(key));
    }
  }
  return r;
}

namespace {

// A hop's probes in traceroute's numeric form: " 5  67.215.1.1  0.123 ms
// 0.101 ms !H  *", the address again only where it changes.
std::string hopLine(const probe::HopProbes& hop) {
  char n[8];
  std::snprintf(n, sizeof n, "%2d", hop.ttl);
  std::string s = n;
  std::string shown;
  for (const auto& p : hop.probes) {
    if (!p.answered) {
      s += "  *";
      continue;
    }
    const std::string from = pelkora::AddressText(p.from);
    if (from != shown) {
      s += "  " + from;
      shown = from;
    }
    char t[32];
    std::snprintf(t, sizeof t, "  %.3f ms", p.ms);
    s += t;
    if (!p.mark.empty()) s += " " + p.mark;
  }
  return s;
}

struct Chosen {
  std::unique_ptr<probe::ProbeTransport> transport;
  probe::ProbeProtocol protocol = probe::ProbeProtocol::Icmp;
  bool instead = false;  // ICMP was asked for (or the default) and is closed to this user
  std::string why;       // no transport at all
};

// ICMP unless another was asked for; UDP where ICMP datagram sockets are
// closed to this user.
Chosen choose(const RouteArgs& args, const pelkora::Address16& target) {
  Chosen c;
  probe::TransportRequest request;
  request.target = target;
  request.port = args.port;
  request.protocol = args.protocol.value_or(probe::ProbeProtocol::Icmp);
  auto t = probe::MakeTransport(request);
  if (!t && request.protocol == probe::ProbeProtocol::Icmp) {
    request.protocol = probe::ProbeProtocol::Udp;
    c.instead = true;
    t = probe::MakeTransport(request);
  }
  if (!t) {
    c.why = t.error().message();
    return c;
  }
  c.transport = std::move(t).value();
  c.protocol = request.protocol;
  return c;
}

std::string probesLine(const Chosen& c) {
  return "== mtr probes " + std::string(probe::ProbeProtocolName(c.protocol)) + (c.instead ? " instead of icmp" : "") +
         " ==";
}

int badArguments(int outFd) {
  WriteLine(outFd, "参数错误: 需要 IP 地址和 1-" + std::to_string(kMtrMaxRounds) + " 之间的轮数");
  return 2;
}

int traceRounds(const RouteArgs& args, const MtrOptions& options, int outFd) {
  const auto parsed = pelkora::ParseAddress(args.address);
  ToolRequest round;
  round.tool = Tool::Traceroute;
  round.ipv6 = !pelkora::IsIPv4Mapped(*parsed);
  round.address = args.address;
  pelkora::SpawnRequest request;
#if defined(__APPLE__)
  request.argv = ToolArgv(round, "");
#else
  request.argv = {"traceroute", "-n", "-m", "30", "-w", "2", "-q", "1", round.ipv6 ? "-6" : "-4", "--", args.address};
#endif
  request.searchPath = request.argv[0].find('/') == std::string::npos;
  request.out = pelkora::ChildStream::From(outFd);
  request.err = pelkora::ChildStream::From(outFd);
  request.defaultAllSignals = true;

  using Clock = std::chrono::steady_clock;
  for (int i = 1; i <= args.rounds; ++i) {
    const auto start = Clock::now();
    if (!WriteLine(outFd, MtrRoundStartLine(i, args.rounds))) return 1;
    const auto pid = pelkora::Spawn(request);
    if (!pid) {
      WriteLine(outFd, "无法启动 traceroute: " + pid.error().message());
      return 1;
    }
    int status = 0;
    while (waitpid(pid.value(), &status, 0) < 0 && errno == EINTR) {
    }
    if (!WriteLine(outFd, MtrRoundEndLine(i))) return 1;
    if (i < args.rounds) {
      const auto next = start + options.interval;
      if (next > Clock::now()) std::this_thread::sleep_until(next);
    }
  }
  return 0;
}

}  // namespace

int RunMtr(const RouteArgs& args, const MtrOptions& options, int outFd) {
  const auto target = pelkora::ParseAddress(args.address);
  if (!target || args.rounds < 1 || args.rounds > kMtrMaxRounds) return badArguments(outFd);
  Chosen chosen;
  if (!options.traceroute) chosen = choose(args, *target);
  if (!chosen.transport) return traceRounds(args, options, outFd);

  if (!WriteLine(outFd, probesLine(chosen))) return 1;
  probe::ProbeRun run;
  run.target = *target;
  run.rounds = args.rounds;
  run.interval = args.interval;
  run.probesPerHop = args.probesPerHop == 0 ? 1 : args.probesPerHop;
  probe::Prober prober(*chosen.transport, run);
  int started = 0;  // the last round whose start line is out
  auto startRound = [&](int round) {
    if (started == round) return true;
    started = round;
    return WriteLine(outFd, MtrRoundStartLine(round, args.rounds));
  };
  const auto outcome = prober.Run(
      [&](int round, const probe::HopProbes& hop) { return startRound(round) && WriteLine(outFd, hopLine(hop)); },
      [&](int round) { return startRound(round) && WriteLine(outFd, MtrRoundEndLine(round)); });
  if (!outcome.sendError.empty()) {
    WriteLine(outFd, "探测无法发出: " + outcome.sendError);
    return 1;
  }
  return outcome.stopped ? 1 : 0;
}

int RunMtr(const std::string& address, const std::string& rounds, const MtrOptions& options, int outFd) {
  const auto args = ParseRouteArgs({address, rounds}, true);
  if (!args) return badArguments(outFd);
  return RunMtr(args.value(), options, outFd);
}

int RunTrace(const RouteArgs& args, int outFd) {
  const auto target = pelkora::ParseAddress(args.address);
  if (!target) {
    WriteLine(outFd, "参数错误: 需要 IP 地址");
    return 2;
  }
  Chosen chosen = choose(args, *target);
  if (!chosen.transport) {
    WriteLine(outFd, "无法探测: " + chosen.why);
    return 1;
  }
  WriteLine(outFd, "traceroute to " + args.address + " (" + args.address + "), " + std::to_string(probe::kMaxHops) +
                       " hops max, " + std::string(probe::ProbeProtocolName(chosen.protocol)) + " probes" +
                       (chosen.instead ? " instead of icmp" : ""));
  probe::ProbeRun run;
  run.target = *target;
  run.rounds = 1;
  // Every hop's probes together, the hops 5 ms apart until the end is
  // seen; each probe waits as long as traceroute's -w 3.
  run.spacing = std::chrono::milliseconds(5);
  run.interval = std::chrono::milliseconds(3000);
  run.probesPerHop = args.probesPerHop == 0 ? 3 : args.probesPerHop;
  probe::Prober prober(*chosen.transport, run);
  const auto outcome = prober.Run([&](int, const probe::HopProbes& hop) { return WriteLine(outFd, hopLine(hop)); },
                                  [](int) { return true; });
  if (!outcome.sendError.empty()) {
    WriteLine(outFd, "探测无法发出: " + outcome.sendError);
    return 1;
  }
  return 0;
}

}  // namespace service::tools
