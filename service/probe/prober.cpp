// SPDX-License-Identifier: Apache-2.0
#include "service/probe/prober.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace service::probe {

std::optional<ProbeProtocol> ParseProbeProtocol(std::string_view text) {
  if (text == "icmp") return ProbeProtocol::Icmp;
  if (text == "udp") return ProbeProtocol::Udp;
  if (text == "tcp") return ProbeProtocol::Tcp;
  return std::nullopt;
}

std::string_view ProbeProtocolName(ProbeProtocol protocol) {
  switch (protocol) {
    case ProbeProtocol::Icmp: return "icmp";
    case ProbeProtocol::Udp: return "udp";
    case ProbeProtocol::Tcp: return "tcp";
  }
  return "icmp";
}

std::vector<std::uint8_t> EchoPayload(std::uint32_t probe, std::size_t size) {
  static constexpr std::uint8_t kMark[4] = {'P', 'K', 'L', 'R'};
  std::vector<std::uint8_t> p(std::max(size, kMinEchoPayload));
  std::memcpy(p.data(), &probe, sizeof probe);
  std::memcpy(p.data() + 4, kMark, sizeof kMark);
  for (std::size_t i = kMinEchoPayload; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i);
  return p;
}

std::optional<int> ParseBounded(std::string_view text, int low, int high) {
  if (text.empty() || text.size() > 9 || (text[0] == '0' && text.size() > 1)) return std::nullopt;
  int v = 0;
  for (const char c : text) {
    if (!pelkora::IsAsciiDigit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < low || v > high) return std::nullopt;
  return v;
}

std::string AnswerMark(const Answer& a, bool ipv6) {
  switch (a.kind) {
    case AnswerKind::TimeExceeded:
    case AnswerKind::Reached: return "";
    case AnswerKind::Other: return "!T" + std::to_string(a.type);
    case AnswerKind::Unreachable: break;
  }
  if (ipv6) {
    switch (a.code) {
      case 0: return "!N";  // no route
      case 1:               // administratively prohibited
      case 5:               // source address failed policy
      case 6: return "!X";  // reject route
      case 2: return "!S";  // beyond the source's scope
      case 3: return "!H";  // address unreachable
      case 4: return "";    // port unreachable
      default: return "!" + std::to_string(a.code);
    }
  }
  switch (a.code) {
    case 0: return "!N";
    case 1: return "!H";
    case 2: return "!P";
    case 3: return "";
    case 4: return "!F";
    case 5: return "!S";
    case 9:
    case 10:
    case 13: return "!X";
    default: return "!" + std::to_string(a.code);
  }
}

Prober::Prober(ProbeTransport& transport, ProbeRun run)
    : transport_(transport), run_(std::move(run)), ipv6_(!pelkora::IsIPv4Mapped(run_.target)) {}

namespace {

bool isFinal(AnswerKind k) { return k != AnswerKind::TimeExceeded; }

}  // namespace

Prober::Outcome Prober::Run(const HopSink& onHop, const RoundSink& onRound) {
  Outcome outcome;
  const int perHop = std::clamp(run_.probesPerHop, 1, kMaxProbesPerHop);
  const int maxHops = std::clamp(run_.maxHops, 1, 255);
  const auto start = transport_.Now();
  struct Pending {
    int ttl;
    int index;
  };
  for (int round = 1; round <= run_.rounds; ++round) {
    const auto roundStart = start + (round - 1) * run_.interval;
    const auto roundEnd = roundStart + run_.interval;
    // Answers to the round before, come too late, fall away here.
    while (transport_.Now() < roundStart) transport_.Wait(roundStart);

    const bool stagger = !end_;
    int limit = end_ ? *end_ : maxHops;  // no hop past it this round
    std::vector<HopProbes> hops;
    std::vector<int> open;  // per hop: probes still waiting
    std::map<std::uint32_t, Pending> pending;
    int sent = 0;     // hop limits sent so far
    int emitted = 0;  // hops handed on
    auto nextSend = roundStart;
    bool stop = false;

    auto emitDone = [&](bool roundOver) {
      while (!stop && emitted < std::min(sent, limit)) {
        const std::size_t i = static_cast<std::size_t>(emitted);
        if (!roundOver && open[i] > 0) break;
        ++emitted;
        if (!onHop(round, hops[i])) stop = true;
      }
    };

    for (;;) {
      const auto now = transport_.Now();
      while (sent < limit && (!stagger || nextSend <= now)) {
        ++sent;
        HopProbes hop;
        hop.ttl = sent;
        hop.probes.resize(static_cast<std::size_t>(perHop));
        hops.push_back(std::move(hop));
        open.push_back(0);
        for (int k = 0; k < perHop; ++k) {
          const std::uint32_t id = nextId_++;
          if (pelkora::Error e = transport_.Send(id, sent)) {
            // Not a loss on the path: the run ends and says why.
            outcome.sendError = e.message();
            for (const auto& [other, p] : pending) transport_.Forget(other);
            return outcome;
          }
          pending[id] = {sent, k};
          ++open.back();
        }
        nextSend += run_.spacing;
      }
      emitDone(false);
      if (stop) break;
      const bool allDone = emitted == limit || (sent == limit && pending.empty());
      if (now >= roundEnd || (allDone && round == run_.rounds)) break;
      auto until = roundEnd;
      if (stagger && sent < limit) until = std::min(until, nextSend);
      for (const Answer& a : transport_.Wait(until)) {
        const auto it = pending.find(a.probe);
        if (it == pending.end()) continue;  // late, repeated or not ours
        const Pending p = it->second;
        pending.erase(it);
        transport_.Forget(a.probe);
        ProbeResult& r = hops[static_cast<std::size_t>(p.ttl - 1)].probes[static_cast<std::size_t>(p.index)];
        r.answered = true;
        r.kind = a.kind;
        r.from = a.from;
        r.ms = a.ms;
        r.mark = AnswerMark(a, ipv6_);
        --open[static_cast<std::size_t>(p.ttl - 1)];
        if (isFinal(a.kind) && p.ttl < limit) limit = p.ttl;
        if (isFinal(a.kind) && (!end_ || p.ttl < *end_)) end_ = p.ttl;
      }
    }
    for (const auto& [id, p] : pending) transport_.Forget(id);
    emitDone(true);
    if (stop) {
      outcome.stopped = true;
      break;
    }
    outcome.rounds = round;
    if (!onRound(round)) {
      outcome.stopped = true;
      break;
    }
  }
  return outcome;
}

}  // namespace service::probe
