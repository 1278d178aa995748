// SPDX-License-Identifier: Apache-2.0
// The prober's rules, over any transport (probe.h):
//
// - Rounds start `interval` apart from the run's start, whatever a silent
//   hop does; a probe waits for its answer until the next round starts
//   (the last round's until one interval after its start, or until every
//   probe it sent is done, whichever is first).
// - Each probe has an identifier of its own; an answer counts for the probe
//   it names, once, and only while that probe still waits. Late, repeated
//   and unknown answers count for nothing.
// - The route ends at the lowest hop limit that ever got a final answer:
//   the target's own, or an unreachable from whoever stopped the probe.
//   Once that is known, no probe goes past it; hops past it are never
//   handed on.
// - While the end is not known, a round sends one hop limit's probes after
//   the other, `spacing` apart, and stops sending once a final answer has
//   come in that round, so the target gets few probes of a round.
// - A round's hops are handed on in order, each as soon as it and every hop
//   before it are done (all its probes answered, or the round over).
// Pure in time and sockets: both come from the transport.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "service/probe/probe.h"

namespace service::probe {

struct ProbeRun {
  pelkora::Address16 target{};
  int probesPerHop = 1;  // 1 to kMaxProbesPerHop
  int rounds = 10;       // 1 to kMaxRounds
  std::chrono::milliseconds interval{1000};
  int maxHops = kMaxHops;
  std::chrono::milliseconds spacing{10};
};

struct ProbeResult {
  bool answered = false;
  AnswerKind kind = AnswerKind::TimeExceeded;  // when answered
  pelkora::Address16 from{};
  double ms = 0;
  std::string mark;  // "!H", "!N", ... for an unreachable; "" otherwise
};

struct HopProbes {
  int ttl = 0;
  std::vector<ProbeResult> probes;  // probesPerHop of them, in the order sent
};

// The mark traceroute prints for an answer: "!N", "!H", "!P", "!F", "!S",
// "!X" (administratively prohibited), "!<code>" for another unreachable
// code, "!T<type>" for another ICMP error; "" for time exceeded, the
// target's answer and a port unreachable.
std::string AnswerMark(const Answer& answer, bool ipv6);

class Prober {
 public:
  Prober(ProbeTransport& transport, ProbeRun run);

  // Each hop of round `round` (1 and up), in order; false stops the run.
  using HopSink = std::function<bool(int round, const HopProbes& hop)>;
  // The end of round `round`, after its hops; false stops the run.
  using RoundSink = std::function<bool(int round)>;

  struct Outcome {
    int rounds = 0;  // rounds done
    // Why a probe could not be sent; the run ended there (a probe that never
    // left is no loss). "" when every probe went out.
    std::string sendError;
    bool stopped = false;  // a sink asked to stop
  };
  Outcome Run(const HopSink& onHop, const RoundSink& onRound);

  // The lowest hop limit that got a final answer so far.
  std::optional<int> EndTtl() const { return end_; }

 private:
  ProbeTransport& transport_;
  const ProbeRun run_;
  const bool ipv6_;
  std::optional<int> end_;
  std::uint32_t nextId_ = 1;
};

}  // namespace service::probe
