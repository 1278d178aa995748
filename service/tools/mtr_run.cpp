// SPDX-License-Identifier: Apache-2.0
#include "service/tools/mtr_run.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>
#include <thread>

#include "address/address.h"
#if !defined(_WIN32)
#include "common/spawn.h"
#endif
#include "service/probe/prober.h"
#include "service/tools/mtr.h"
#include "service/tools/tools.h"

namespace service::tools {

int ParseMtrRounds(std::string_view text) {
  if (text.size() > 1 && text[0] == '0') return 0;
  return probe::ParseBounded(text, 1, kMtrMaxRounds).value_or(0);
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
  probe::ProbeProtocol protocol = probe::ProbeProtocol::Udp;
  // The protocol asked for, where it cannot be sent here and `protocol`
  // stands in for it.
  std::optional<probe::ProbeProtocol> insteadOf;
  std::string why;  // no transport at all
};

probe::ProbeProtocol probeProtocol(Protocol p) {
  switch (p) {
    case Protocol::Icmp: return probe::ProbeProtocol::Icmp;
    case Protocol::Tcp: return probe::ProbeProtocol::Tcp;
    case Protocol::Udp: break;
  }
  return probe::ProbeProtocol::Udp;
}

// The protocol asked for; where this system will not send it, UDP instead
// of ICMP (ICMP datagram sockets closed to this user) and ICMP instead of
// UDP or TCP (a system that offers only ICMP).
Chosen choose(const MtrOptions& options, const pelkora::Address16& target) {
  Chosen c;
  probe::TransportRequest request;
  request.target = target;
  request.port = options.port;
  request.protocol = probeProtocol(options.protocol);
  auto t = probe::MakeTransport(request);
  if (!t) {
    const probe::ProbeProtocol asked = request.protocol;
    request.protocol = asked == probe::ProbeProtocol::Icmp ? probe::ProbeProtocol::Udp : probe::ProbeProtocol::Icmp;
    auto other = probe::MakeTransport(request);
    if (other) {
      c.insteadOf = asked;
      t = std::move(other);
    } else {
      request.protocol = asked;
    }
  }
  if (!t) {
    c.why = t.error().message();
    return c;
  }
  c.transport = std::move(t).value();
  c.protocol = request.protocol;
  return c;
}

std::string insteadText(const Chosen& c) {
  return c.insteadOf ? " instead of " + std::string(probe::ProbeProtocolName(*c.insteadOf)) : "";
}

std::string probesLine(const Chosen& c) {
  return "== mtr probes " + std::string(probe::ProbeProtocolName(c.protocol)) + insteadText(c) + " ==";
}

int badArguments(int outFd) {
  WriteLine(outFd, "参数错误: 需要 IP 地址和 1-" + std::to_string(kMtrMaxRounds) + " 之间的轮数");
  return 2;
}

// Rounds of the system's traceroute, started through posix_spawn; Windows
// has neither yet.
int traceRounds(const std::string& address, int rounds, const MtrOptions& options, int outFd) {
#if defined(_WIN32)
  (void)address;
  (void)rounds;
  (void)options;
  WriteLine(outFd, "错误: 本机的 pelkora-service 尚不支持 MTR");
  return 2;
#else
  const auto parsed = pelkora::ParseAddress(address);
  ToolRequest round;
  round.tool = Tool::Traceroute;
  round.ipv6 = !pelkora::IsIPv4Mapped(*parsed);
  round.address = address;
  round.options.protocol = options.protocol;
  round.options.port = options.port;
  round.options.probes = options.probes;
  pelkora::SpawnRequest request;
  request.argv = SystemTracerouteArgv(round);
  request.searchPath = request.argv[0].find('/') == std::string::npos;
  request.out = pelkora::ChildStream::From(outFd);
  request.err = pelkora::ChildStream::From(outFd);
  request.defaultAllSignals = true;

  using Clock = std::chrono::steady_clock;
  for (int i = 1; i <= rounds; ++i) {
    const auto start = Clock::now();
    if (!WriteLine(outFd, MtrRoundStartLine(i, rounds))) return 1;
    const auto pid = pelkora::Spawn(request);
    if (!pid) {
      WriteLine(outFd, "无法启动 traceroute: " + pid.error().message());
      return 1;
    }
    int status = 0;
    while (waitpid(pid.value(), &status, 0) < 0 && errno == EINTR) {
    }
    if (!WriteLine(outFd, MtrRoundEndLine(i))) return 1;
    if (i < rounds) {
      const auto next = start + options.interval;
      if (next > Clock::now()) std::this_thread::sleep_until(next);
    }
  }
  return 0;
#endif
}

}  // namespace

int RunMtr(const std::string& address, const std::string& roundsText, const MtrOptions& options, int outFd) {
  const auto target = pelkora::ParseAddress(address);
  const int rounds = ParseMtrRounds(roundsText);
  if (!target || rounds == 0 || address.empty() || address[0] == '-') return badArguments(outFd);
  Chosen chosen;
  if (!options.traceroute) chosen = choose(options, *target);
  if (!chosen.transport) return traceRounds(address, rounds, options, outFd);

  if (!WriteLine(outFd, probesLine(chosen))) return 1;
  probe::ProbeRun run;
  run.target = *target;
  run.rounds = rounds;
  run.interval = options.interval;
  run.probesPerHop = options.probes;
  probe::Prober prober(*chosen.transport, run);
  int started = 0;  // the last round whose start line is out
  auto startRound = [&](int round) {
    if (started == round) return true;
    started = round;
    return WriteLine(outFd, MtrRoundStartLine(round, rounds));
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

int RunTrace(const std::string& address, const MtrOptions& options, int outFd) {
  const auto target = pelkora::ParseAddress(address);
  if (!target || address.empty() || address[0] == '-') {
    WriteLine(outFd, "参数错误: 需要 IP 地址");
    return 2;
  }
  Chosen chosen = choose(options, *target);
  if (!chosen.transport) {
    WriteLine(outFd, "无法探测: " + chosen.why);
    return 1;
  }
  WriteLine(outFd, "traceroute to " + address + " (" + address + "), " + std::to_string(probe::kMaxHops) +
                       " hops max, " + std::string(probe::ProbeProtocolName(chosen.protocol)) + " probes" +
                       insteadText(chosen));
  probe::ProbeRun run;
  run.target = *target;
  run.rounds = 1;
  // Every hop's probes together, the hops 5 ms apart until the end is
  // seen; each probe waits `interval`.
  run.spacing = std::chrono::milliseconds(5);
  run.interval = options.interval;
  run.probesPerHop = options.probes;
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
