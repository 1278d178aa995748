// SPDX-License-Identifier: Apache-2.0
#include "service/tools/ping_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "service/tools/tools.h"

namespace service::tools {

namespace {

using probe::Clock;

std::string format(const char* pattern, auto... values) {
  char buf[128];
  std::snprintf(buf, sizeof buf, pattern, values...);
  return buf;
}

// A round trip as iputils prints it: about three significant digits.
std::string tripText(double ms) {
  const long long us = std::llround(ms * 1000);
  if (us >= 100000 - 50) return format("%lld", (us + 500) / 1000);
  if (us >= 10000 - 5) return format("%lld.%01lld", (us + 50) / 1000, ((us + 50) % 1000) / 100);
  if (us >= 1000) return format("%lld.%02lld", (us + 5) / 1000, ((us + 5) % 1000) / 10);
  return format("%lld.%03lld", us / 1000, us % 1000);
}

std::string v4Unreachable(int code, std::optional<int> mtu) {
  switch (code) {
    case -1: return "Destination Unreachable";
    case 0: return "Destination Net Unreachable";
    case 1: return "Destination Host Unreachable";
    case 2: return "Destination Protocol Unreachable";
    case 3: return "Destination Port Unreachable";
    case 4: return mtu ? format("Frag needed and DF set (mtu = %d)", *mtu) : "Frag needed and DF set";
    case 5: return "Source Route Failed";
    case 6: return "Destination Net Unknown";
    case 7: return "Destination Host Unknown";
    case 8: return "Source Host Isolated";
    case 9: return "Destination Net Prohibited";
    case 10: return "Destination Host Prohibited";
    case 11: return "Destination Net Unreachable for Type of Service";
    case 12: return "Destination Host Unreachable for Type of Service";
    case 13: return "Packet filtered";
    case 14: return "Precedence Violation";
    case 15: return "Precedence Cutoff";
    default: return format("Dest Unreachable, Bad Code: %d", code);
  }
}

std::string v4Words(int type, int code, std::optional<int> mtu) {
  switch (type) {
    case 3: return v4Unreachable(code, mtu);
    case 4: return "Source Quench";
    case 5:
      switch (code) {
        case 0: return "Redirect Network";
        case 1: return "Redirect Host";
        case 2: return "Redirect Type of Service and Network";
        case 3: return "Redirect Type of Service and Host";
        default: return format("Redirect, Bad Code: %d", code);
      }
    case 11:
      switch (code) {
        case 0: return "Time to live exceeded";
        case 1: return "Frag reassembly time exceeded";
        default: return format("Time exceeded, Bad Code: %d", code);
      }
    // iputils adds the pointer, which no system here tells.
    case 12: return "Parameter problem";
    default: return format("Bad ICMP type: %d", type);
  }
}

std::string v6Words(int type, int code, std::optional<int> mtu) {
  switch (type) {
    case 1: {
      static constexpr const char* kCodes[] = {"No route",
                                               "Administratively prohibited",
                                               "Beyond scope of source address",
                                               "Address unreachable",
                                               "Port unreachable",
                                               "Source address failed ingress/egress policy",
                                               "Reject route to destination"};
      if (code == -1) return "Destination unreachable";
      if (code >= 0 && code < static_cast<int>(std::size(kCodes))) {
        return std::string("Destination unreachable: ") + kCodes[code];
      }
      return format("Destination unreachable: Unknown code %d", code);
    }
    case 2: return mtu ? format("Packet too big: mtu=%d", *mtu) : "Packet too big";
    case 3:
      switch (code) {
        case 0: return "Time exceeded: Hop limit";
        case 1: return "Time exceeded: Defragmentation failure";
        default: return format("Time exceeded: code %d", code);
      }
    case 4:
      switch (code) {
        case 0: return "Parameter problem: Wrong header field";
        case 1: return "Parameter problem: Unknown header";
        case 2: return "Parameter problem: Unknown option";
        default: return format("Parameter problem: code %d", code);
      }
    case 137: return "Redirect";
    default: return format("unknown icmp type: %d", type);
  }
}

struct Waiting {
  int seq = 0;
  Clock::time_point until;
};

}  // namespace

std::string PingErrorWords(int type, int code, std::optional<int> mtu, bool ipv6) {
  return ipv6 ? v6Words(type, code, mtu) : v4Words(type, code, mtu);
}

bool IsRedirect(int type, bool ipv6) { return type == (ipv6 ? 137 : 5); }

int PingOver(probe::ProbeTransport& transport, const PingPlan& plan, const LineWriter& write) {
  const bool ipv6 = !pelkora::IsIPv4Mapped(plan.target);
  const std::string target = pelkora::AddressText(plan.target);
  const std::string header =
      ipv6 ? format(" %d data bytes", plan.size) : format(" %d(%d) bytes of data.", plan.size, plan.size + 28);
  if (!write("PING " + target + " (" + target + ")" + header)) return 1;

  const Clock::time_point start = transport.Now();
  std::map<std::uint32_t, Waiting> waiting;  // by probe identifier: the sequence number
  int next = 1;                              // the next echo to send
  int received = 0, errors = 0;
  std::vector<double> times;
  bool reading = true;  // someone reads the output
  const auto say = [&](const std::string& line) { return reading = reading && write(line); };

  while (reading && (next <= plan.count || !waiting.empty())) {
    Clock::time_point now = transport.Now();
    // Every echo that is due.
    while (next <= plan.count && now >= start + (next - 1) * plan.interval) {
      const auto id = static_cast<std::uint32_t>(next);
      if (const pelkora::Error e = transport.Send(id, plan.hopLimit)) {
        say("ping: " + e.message());
      } else {
        waiting[id] = Waiting{next, transport.Now() + plan.wait};
      }
      ++next;
    }
    // Every echo whose wait is over.
    for (auto it = waiting.begin(); it != waiting.end();) {
      if (it->second.until > now) {
        ++it;
        continue;
      }
      say(format("no answer yet for icmp_seq=%d", it->second.seq));
      transport.Forget(it->first);
      it = waiting.erase(it);
    }
    if (!reading || (next > plan.count && waiting.empty())) break;
    Clock::time_point until = Clock::time_point::max();
    if (next <= plan.count) until = start + (next - 1) * plan.interval;
    for (const auto& [id, w] : waiting) until = std::min(until, w.until);
    for (const probe::Answer& a : transport.Wait(until)) {
      const auto it = waiting.find(a.probe);
      // An answer for an echo no longer waiting (or later than its wait,
      // however the system kept it) counts for nothing.
      if (it == waiting.end() || a.ms > static_cast<double>(plan.wait.count())) continue;
      const int seq = it->second.seq;
      const std::string from = pelkora::AddressText(a.from);
      if (a.kind == probe::AnswerKind::Reached) {
        std::string line = format("%d bytes from ", plan.size + 8) + from + format(": icmp_seq=%d", seq);
        if (a.ttl) line += format(" ttl=%d", *a.ttl);
        say(line + " time=" + tripText(a.ms) + " ms");
        ++received;
        times.push_back(a.ms);
      } else {
        say("From " + from + format(" icmp_seq=%d ", seq) + PingErrorWords(a.type, a.code, a.mtu, ipv6));
        if (IsRedirect(a.type, ipv6)) continue;  // the echo waits on
        ++errors;
      }
      transport.Forget(a.probe);
      waiting.erase(it);
    }
  }
  for (const auto& [id, w] : waiting) transport.Forget(id);
  if (!reading) return 1;

  const int sent = next - 1;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(transport.Now() - start).count();
  std::string stats = format("%d packets transmitted, %d received, ", sent, received);
  if (errors > 0) stats += format("+%d errors, ", errors);
  stats += format("%g%% packet loss, time %lldms", 100.0 * (sent - received) / std::max(sent, 1),
                  static_cast<long long>(took));
  if (!say("") || !say("--- " + target + " ping statistics ---") || !say(stats)) return 1;
  if (!times.empty()) {
    double sum = 0, squares = 0;
    for (const double t : times) sum += t, squares += t * t;
    const double n = static_cast<double>(times.size());
    const double mean = sum / n;
    const double mdev = std::sqrt(std::max(0.0, squares / n - mean * mean));
    say(format("rtt min/avg/max/mdev = %.3f/%.3f/%.3f/%.3f ms", *std::min_element(times.begin(), times.end()), mean,
               *std::max_element(times.begin(), times.end()), mdev));
  }
  return received > 0 && reading ? 0 : 1;
}

int RunPing(const std::string& address, const ToolOptions& options, int outFd) {
  const auto target = pelkora::ParseAddress(address);
  if (!target || address.empty() || address[0] == '-' || options.count < 1 ||
      options.size < static_cast<int>(probe::kMinEchoPayload) ||
      options.size > static_cast<int>(probe::kMaxEchoPayload)) {
    WriteLine(outFd, "参数错误: 需要 IP 地址");
    return 2;
  }
  probe::TransportRequest request;
  request.target = *target;
  request.protocol = probe::ProbeProtocol::Icmp;
  request.payloadSize = static_cast<std::size_t>(options.size);
  auto transport = probe::MakeTransport(request);
  if (!transport) {
    WriteLine(outFd, "ping: " + transport.error().message());
    return 1;
  }
  PingPlan plan;
  plan.target = *target;
  plan.count = options.count;
  plan.interval = options.interval;
  plan.size = options.size;
  return PingOver(*transport.value(), plan, [outFd](const std::string& line) { return WriteLine(outFd, line); });
}

}  // namespace service::tools
