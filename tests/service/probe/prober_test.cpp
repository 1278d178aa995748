// SPDX-License-Identifier: Apache-2.0
// The prober's timing and matching over a scripted network: a clock of the
// test's own, routers that answer (or not) after a delay, and answers the
// network may repeat, delay or make up.
#include "service/probe/prober.h"
#include "service/probe/icmp_status.h"
#include "tests/service/probe/answer_queue.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace service::probe {
namespace {

using namespace std::chrono_literals;
using pelkora::Address16;

Address16 addr(const char* text) { return *pelkora::ParseAddress(text); }

const Address16 kTarget = addr("67.215.1.1");
const Address16 kRouters[] = {addr("113.96.1.1"), addr("202.97.94.1"), addr("59.43.182.1"), addr("4.69.1.1")};

// What the network does with one probe: nothing, or an answer after a delay.
struct Reply {
  AnswerKind kind = AnswerKind::TimeExceeded;
  Address16 from{};
  std::chrono::microseconds after{500};
  int code = 0;
};
using Script = std::function<std::optional<Reply>(int round, int ttl, int index)>;

// A five-hop route (four routers, then the target) where every probe is
// answered in 0.5 ms unless the script says otherwise.
std::optional<Reply> fiveHops(int ttl) {
  if (ttl <= 4) return Reply{AnswerKind::TimeExceeded, kRouters[ttl - 1]};
  return Reply{AnswerKind::Reached, kTarget};
}

class FakeNet final : public ProbeTransport {
 public:
  explicit FakeNet(Script script, std::chrono::milliseconds interval = 1000ms)
      : script_(std::move(script)), interval_(interval) {}

  Clock::time_point Now() const override { return queue_.Now(); }

  pelkora::Error Send(std::uint32_t id, int ttl) override {
    if (failAt_ && ttl == *failAt_) return pelkora::Error::Make("no route");
    const auto now = queue_.Now();
    const int round = static_cast<int>((now - start_) / interval_) + 1;
    sent.push_back({id, ttl, now - start_});
    if (seen_[round][ttl]++ > 3) ADD_FAILURE() << "more probes than asked for";
    const int index = seen_[round][ttl] - 1;
    if (auto r = script_(round, ttl, index)) {
      queue_.Add(
          r->after,
          Answer{
              id, r->kind, r->from, std::chrono::duration<double, std::milli>(r->after).count(), 0, r->code, {}, {}});
      if (duplicate) queue_.Add(r->after + 1us, Answer{id, r->kind, r->from, 9, 0, 0, {}, {}});
    }
    if (strangers) queue_.Add(1us, Answer{id + 100000, AnswerKind::Reached, kTarget, 1, 0, 0, {}, {}});
    return pelkora::Error();
  }

  std::vector<Answer> Wait(Clock::time_point until) override { return queue_.Wait(until); }

  void Forget(std::uint32_t id) override { forgotten.push_back(id); }

  struct Sent {
    std::uint32_t id;
    int ttl;
    Clock::duration at;  // since the start
  };
  std::vector<Sent> sent;
  std::vector<std::uint32_t> forgotten;
  bool duplicate = false;
  bool strangers = false;
  std::optional<int> failAt_;

 private:
  Script script_;
  std::chrono::milliseconds interval_;
  const Clock::time_point start_{};
  testing::AnswerQueue queue_;
  std::map<int, std::map<int, int>> seen_;
};

struct Seen {
  int round;
  HopProbes hop;
  Clock::duration at;
};

struct Ran {
  Prober::Outcome outcome;
  std::vector<Seen> hops;
  std::vector<Clock::duration> roundEnds;
  std::optional<int> end;
};

Ran run(FakeNet& net, ProbeRun r) {
  r.target = kTarget;
  Prober prober(net, r);
  Ran ran;
  ran.outcome = prober.Run(
      [&](int round, const HopProbes& hop) {
        ran.hops.push_back({round, hop, net.Now() - Clock::time_point{}});
        return true;
      },
      [&](int) {
        ran.roundEnds.push_back(net.Now() - Clock::time_point{});
        return true;
      });
  ran.end = prober.EndTtl();
  return ran;
}

// "round: ttl=answer,..." for every hop handed on, answers as the last
// octet of who answered, "*" for none.
std::vector<std::string> rows(const Ran& ran) {
  std::map<int, std::string> byRound;
  for (const auto& s : ran.hops) {
    std::string& line = byRound[s.round];
    line += (line.empty() ? "" : " ") + std::to_string(s.hop.ttl) + "=";
    for (const auto& p : s.hop.probes) {
      line += p.answered ? std::to_string(p.from[15]) + p.mark : "*";
    }
  }
  std::vector<std::string> out;
  for (const auto& [round, line] : byRound) out.push_back(std::to_string(round) + ": " + line);
  return out;
}

TEST(Prober, RoundsKeepTheirIntervalWhateverASilentHopDoes) {
  // Hop 2 never answers: every probe to it waits until the next round.
  FakeNet net([](int, int ttl, int) { return ttl == 2 ? std::nullopt : fiveHops(ttl); });
  ProbeRun r;
  r.rounds = 30;
  const Ran ran = run(net, r);
  EXPECT_EQ(ran.outcome.rounds, 30);
  ASSERT_EQ(ran.roundEnds.size(), 30u);
  for (std::size_t i = 0; i + 1 < ran.roundEnds.size(); ++i) {
    EXPECT_EQ(ran.roundEnds[i], (static_cast<int>(i) + 1) * 1000ms) << "round " << i + 1;
  }
  // The last round ends once every probe it sent is done: hop 2's at its
  // interval's end, not later.
  EXPECT_EQ(ran.roundEnds.back(), 30s);
  // Every probe of a round goes out within it.
  for (const auto& s : net.sent) {
    const auto round = s.at / 1000ms;
    EXPECT_LT(s.at - round * 1000ms, 1000ms);
  }
  EXPECT_EQ(rows(ran).front(), "1: 1=1 2=* 3=1 4=1 5=1");
  EXPECT_EQ(rows(ran).back(), "30: 1=1 2=* 3=1 4=1 5=1");
}

TEST(Prober, TheRouteEndsAtTheLowestHopTheTargetEverAnswered) {
  // Round 1 loses the probe at the target's hop; the target answers the
  // probes of every higher limit. Nothing past hop 5 is probed once round 2
  // has seen the target there.
  FakeNet net([](int round, int ttl, int) -> std::optional<Reply> {
    if (round == 1 && ttl == 5) return std::nullopt;
    return fiveHops(std::min(ttl, 5));
  });
  ProbeRun r;
  r.rounds = 4;
  const Ran ran = run(net, r);
  EXPECT_EQ(rows(ran), (std::vector<std::string>{"1: 1=1 2=1 3=1 4=1 5=* 6=1", "2: 1=1 2=1 3=1 4=1 5=1",
                                                 "3: 1=1 2=1 3=1 4=1 5=1", "4: 1=1 2=1 3=1 4=1 5=1"}));
  EXPECT_EQ(ran.end, 5);
  for (const auto& s : net.sent) {
    if (s.at >= 2s) {
      EXPECT_LE(s.ttl, 5) << "probed past the target at " << s.at.count();
    }
  }
  // Round 1 stopped sending soon after the target's answer at hop 6: the
  // probes go 10 ms apart, and the answer comes in 0.5 ms.
  int round1Max = 0;
  for (const auto& s : net.sent) {
    if (s.at < 1s) round1Max = std::max(round1Max, s.ttl);
  }
  EXPECT_EQ(round1Max, 6);
}

TEST(Prober, AnUnreachableEndsTheRouteWithItsMark) {
  FakeNet net([](int, int ttl, int) -> std::optional<Reply> {
    if (ttl <= 4) return fiveHops(ttl);
    return Reply{AnswerKind::Unreachable, kRouters[3], 500us, 1};
  });
  ProbeRun r;
  r.rounds = 2;
  const Ran ran = run(net, r);
  EXPECT_EQ(rows(ran), (std::vector<std::string>{"1: 1=1 2=1 3=1 4=1 5=1!H", "2: 1=1 2=1 3=1 4=1 5=1!H"}));
}

TEST(Prober, EachAnswerCountsOnceForTheProbeItNames) {
  // Three probes a hop; at hop 3 they come back in reverse order, at hop 4
  // the second comes only after the round is over.
  FakeNet net([](int, int ttl, int index) -> std::optional<Reply> {
    auto r = fiveHops(ttl);
    if (ttl == 3) r->after = std::chrono::microseconds(900 - 300 * index);
    if (ttl == 4 && index == 1) r->after = 1500ms;
    if (ttl == 4 && index == 2) r->from = addr("4.69.1.2");
    return r;
  });
  net.duplicate = true;  // every answer comes twice
  net.strangers = true;  // and answers to probes nobody sent
  ProbeRun r;
  r.rounds = 2;
  r.probesPerHop = 3;
  const Ran ran = run(net, r);
  EXPECT_EQ(rows(ran),
            (std::vector<std::string>{"1: 1=111 2=111 3=111 4=1*2 5=111", "2: 1=111 2=111 3=111 4=1*2 5=111"}));
  // Each probe's own time, not another's.
  for (const auto& s : ran.hops) {
    if (s.hop.ttl != 3) continue;
    EXPECT_DOUBLE_EQ(s.hop.probes[0].ms, 0.9);
    EXPECT_DOUBLE_EQ(s.hop.probes[2].ms, 0.3);
  }
  // Every probe is forgotten once: when answered, or at its round's end.
  std::map<std::uint32_t, int> forgotten;
  for (const auto id : net.forgotten) ++forgotten[id];
  for (const auto& s : net.sent) EXPECT_EQ(forgotten[s.id], 1) << s.id;
}

TEST(Prober, HopsAreHandedOnInOrderAsSoonAsTheyAreDone) {
  // One round of three probes per hop, all hops at once, as the traceroute
  // page runs it; hop 3 answers nothing.
  FakeNet net([](int, int ttl, int) { return ttl == 3 ? std::nullopt : fiveHops(ttl); }, 3000ms);
  ProbeRun r;
  r.rounds = 1;
  r.probesPerHop = 3;
  r.spacing = 0ms;
  r.interval = 3000ms;
  const Ran ran = run(net, r);
  ASSERT_EQ(ran.hops.size(), 5u);
  EXPECT_LT(ran.hops[0].at, 1ms);
  EXPECT_LT(ran.hops[1].at, 1ms);
  for (std::size_t i = 2; i < 5; ++i) EXPECT_EQ(ran.hops[i].at, 3000ms) << "hop " << i + 1 << " waits for hop 3";
  EXPECT_EQ(rows(ran), (std::vector<std::string>{"1: 1=111 2=111 3=*** 4=111 5=111"}));
}

TEST(Prober, AProbeThatCannotBeSentEndsTheRun) {
  FakeNet net([](int, int ttl, int) { return fiveHops(ttl); });
  net.failAt_ = 3;
  ProbeRun r;
  r.rounds = 3;
  const Ran ran = run(net, r);
  EXPECT_EQ(ran.outcome.sendError, "no route");
  EXPECT_EQ(ran.outcome.rounds, 0);
}

TEST(Prober, MarksAndArguments) {
  struct Case {
    AnswerKind kind;
    int type, code;
    bool v6;
    const char* mark;
  } cases[] = {
      {AnswerKind::TimeExceeded, 11, 0, false, ""},  {AnswerKind::Reached, 3, 3, false, ""},
      {AnswerKind::Unreachable, 3, 0, false, "!N"},  {AnswerKind::Unreachable, 3, 1, false, "!H"},
      {AnswerKind::Unreachable, 3, 13, false, "!X"}, {AnswerKind::Unreachable, 3, 7, false, "!7"},
      {AnswerKind::Unreachable, 1, 3, true, "!H"},   {AnswerKind::Unreachable, 1, 1, true, "!X"},
      {AnswerKind::Unreachable, 1, 0, true, "!N"},   {AnswerKind::Other, 12, 0, false, "!T12"},
  };
  for (const auto& c : cases) {
    Answer a;
    a.kind = c.kind;
    a.type = c.type;
    a.code = c.code;
    EXPECT_EQ(AnswerMark(a, c.v6), c.mark) << c.type << "/" << c.code;
  }
  EXPECT_EQ(ParseProbeProtocol("udp"), ProbeProtocol::Udp);
  EXPECT_EQ(ParseProbeProtocol("UDP"), std::nullopt);
  EXPECT_EQ(ParseBounded("3", 1, 3), 3);
  for (const char* bad : {"0", "4", "03", "", "+1", "1 "}) EXPECT_EQ(ParseBounded(bad, 1, 3), std::nullopt) << bad;
}

// The Windows ICMP API's reply statuses, as the page's marks come out of
// them; a status that is this machine's own failure, or no answer, is no
// answer at all.
TEST(Prober, WindowsReplyStatusesAndTheirMarks) {
  struct Case {
    std::uint32_t status;
    bool v6;
    AnswerKind kind;
    const char* mark;
  } cases[] = {
      {kIpSuccess, false, AnswerKind::Reached, ""},
      {kIpSuccess, true, AnswerKind::Reached, ""},
      {kIpTtlExpiredTransit, false, AnswerKind::TimeExceeded, ""},
      {kIpTtlExpiredTransit, true, AnswerKind::TimeExceeded, ""},
      {kIpDestNetUnreachable, false, AnswerKind::Unreachable, "!N"},
      {kIpDestHostUnreachable, false, AnswerKind::Unreachable, "!H"},
      {kIpDestProtUnreachable, false, AnswerKind::Unreachable, "!P"},
      {kIpDestNetUnreachable, true, AnswerKind::Unreachable, "!N"},   // no route
      {kIpDestHostUnreachable, true, AnswerKind::Unreachable, "!H"},  // address unreachable
      {kIpDestProtUnreachable, true, AnswerKind::Unreachable, "!X"},  // prohibited
      {kIpPacketTooBig, false, AnswerKind::Unreachable, "!F"},
      {kIpPacketTooBig, true, AnswerKind::Other, "!T2"},
      {kIpTtlExpiredReassem, false, AnswerKind::Other, "!T11"},
      {kIpParamProblem, false, AnswerKind::Other, "!T12"},
      {kIpParamProblem, true, AnswerKind::Other, "!T4"},
      {kIpSourceQuench, false, AnswerKind::Other, "!T4"},
      {kIpDestUnreachable, false, AnswerKind::Other, "!T3"},  // a code the API does not name
      {kIpDestUnreachable, true, AnswerKind::Other, "!T1"},
  };
  for (const auto& c : cases) {
    const auto m = IcmpStatusMeaning(c.status, c.v6);
    ASSERT_TRUE(m.has_value()) << c.status << (c.v6 ? " v6" : " v4");
    EXPECT_EQ(m->kind, c.kind) << c.status;
    Answer a;
    a.kind = m->kind;
    a.type = m->type;
    a.code = m->code;
    EXPECT_EQ(AnswerMark(a, c.v6), c.mark) << c.status << (c.v6 ? " v6" : " v4");
  }
  // Timed out, buffer too small, no resources, bad request, general failure.
  for (std::uint32_t none : {kIpReqTimedOut, kIpStatusBase + 1, kIpStatusBase + 6, kIpStatusBase + 11,
                             kIpStatusBase + 50, std::uint32_t{1}}) {
    EXPECT_EQ(IcmpStatusMeaning(none, false), std::nullopt) << none;
    EXPECT_EQ(IcmpStatusMeaning(none, true), std::nullopt) << none;
  }
  EXPECT_EQ(IcmpStatusMeaning(kIpSourceQuench, true), std::nullopt);
}

}  // namespace
}  // namespace service::probe
