// SPDX-License-Identifier: Apache-2.0
// The ping mode over a scripted network (a clock of the test's own, echoes
// answered, lost, answered late, refused by routers, not sent), read back
// by the ping page's own reader; and the words it prints for each ICMP
// error, as the page understands them.
#include "service/tools/ping_run.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "service/http/tool_model.h"
#include "service/probe/icmp_status.h"
#include "service/tools/parse.h"
#include "tests/service/probe/answer_queue.h"

namespace service::tools {
namespace {

using namespace std::chrono_literals;
using probe::Answer;
using probe::AnswerKind;
using probe::Clock;

pelkora::Address16 addr(const char* text) { return *pelkora::ParseAddress(text); }

const pelkora::Address16 kTarget = addr("67.215.1.1");

// What becomes of one echo: answers after delays, or a failed send.
struct Fate {
  std::vector<std::pair<std::chrono::microseconds, Answer>> answers;
  bool sendFails = false;
};

Answer reply(std::optional<int> ttl) {
  Answer a;
  a.kind = AnswerKind::Reached;
  a.from = kTarget;
  a.ttl = ttl;
  return a;
}

Answer error(const char* from, AnswerKind kind, int type, int code) {
  Answer a;
  a.kind = kind;
  a.from = addr(from);
  a.type = type;
  a.code = code;
  return a;
}

class FakeNet final : public probe::ProbeTransport {
 public:
  explicit FakeNet(std::vector<Fate> fates) : fates_(std::move(fates)) {}

  Clock::time_point Now() const override { return queue_.Now(); }

  pelkora::Error Send(std::uint32_t id, int ttl) override {
    ttls.push_back(ttl);
    const Fate& f = fates_.at(sent_++);
    if (f.sendFails) return pelkora::Error::Make("send: Network is unreachable");
    for (auto [after, a] : f.answers) {
      a.probe = id;
      a.ms = std::chrono::duration<double, std::milli>(after).count();
      queue_.Add(after, a);
    }
    return pelkora::Error();
  }

  std::vector<Answer> Wait(Clock::time_point until) override { return queue_.Wait(until); }

  void Forget(std::uint32_t id) override { EXPECT_TRUE(forgotten.insert(id).second) << "forgot " << id << " twice"; }

  std::vector<int> ttls;
  std::set<std::uint32_t> forgotten;

 private:
  std::vector<Fate> fates_;
  std::size_t sent_ = 0;
  probe::testing::AnswerQueue queue_;
};

std::vector<std::string> ping(FakeNet& net, int count, int* status = nullptr) {
  PingPlan plan;
  plan.target = kTarget;
  plan.count = count;
  std::vector<std::string> lines;
  const int s = PingOver(net, plan, [&](const std::string& line) {
    lines.push_back(line);
    return true;
  });
  if (status) *status = s;
  return lines;
}

TEST(PingRun, EchoesInIputilsFormReadBackByThePage) {
  FakeNet net({
      {{{10500us, reply(57)}}},                                                    // 1: answered
      {},                                                                          // 2: no answer
      {{{2500ms, reply(57)}}},                                                     // 3: answered after its wait
      {{{5ms, error("202.97.94.1", AnswerKind::TimeExceeded, 11, 0)}}},            // 4
      {{{5ms, error("59.43.182.1", AnswerKind::Unreachable, 3, 1)}}},              // 5
      {{}, true},                                                                  // 6: not sent
      {{{1ms, error("113.96.1.1", AnswerKind::Other, 5, 1)}, {20ms, reply(57)}}},  // 7: a redirect, then the reply
      {{{150ms, reply(std::nullopt)}}},                                            // 8: the system told no TTL
  });
  int status = -1;
  const auto lines = ping(net, 8, &status);
  const std::vector<std::string> expected = {
      "PING 67.215.1.1 (67.215.1.1) 56(84) bytes of data.",
      "64 bytes from 67.215.1.1: icmp_seq=1 ttl=57 time=10.5 ms",
      "no answer yet for icmp_seq=2",
      "From 202.97.94.1 icmp_seq=4 Time to live exceeded",
      "no answer yet for icmp_seq=3",
      "From 59.43.182.1 icmp_seq=5 Destination Host Unreachable",
      "ping: send: Network is unreachable",
      "From 113.96.1.1 icmp_seq=7 Redirect Host",
      "64 bytes from 67.215.1.1: icmp_seq=7 ttl=57 time=20.0 ms",
      "64 bytes from 67.215.1.1: icmp_seq=8 time=150 ms",
      "",
      "--- 67.215.1.1 ping statistics ---",
      "8 packets transmitted, 3 received, +2 errors, 62.5% packet loss, time 7150ms",
      "rtt min/avg/max/mdev = 10.500/60.167/150.000/63.640 ms",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(status, 0);
  // Every echo with the full hop limit; every one that went out let go once.
  EXPECT_EQ(net.ttls, std::vector<int>(8, kPingHopLimit));
  EXPECT_EQ(net.forgotten, (std::set<std::uint32_t>{1, 2, 3, 4, 5, 7, 8}));

  // The reader knows every line; the statistics say what the page counts.
  const auto stats = ParsePingLine(expected[12]);
  EXPECT_EQ(stats.kind, PingLine::Kind::Stats);
  EXPECT_EQ(stats.transmitted, 8);
  EXPECT_EQ(stats.received, 3);
  EXPECT_EQ(stats.lossPercent, 62.5);
  const auto rtt = ParsePingLine(expected[13]);
  EXPECT_EQ(rtt.kind, PingLine::Kind::Rtt);
  EXPECT_EQ(rtt.mdev, 63.64);
  http::ToolModel model({Tool::Ping, false, "67.215.1.1", {}}, nullptr);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == 10) continue;  // the blank line before the statistics
    EXPECT_NE(model.Line(lines[i]).kind, http::ToolModel::Added::Kind::Raw) << lines[i];
  }
  model.End(http::RunEnd::Finished);
  const http::PingSummary p = model.Ping();
  EXPECT_EQ(p.sent, 8);
  EXPECT_EQ(p.received, 3);
  EXPECT_EQ(p.errors, 2);
  EXPECT_EQ(p.lossPercent, 62.5);
  EXPECT_EQ(p.min, 10.5);
  EXPECT_EQ(p.max, 150.0);
  const auto& rows = model.Echoes();
  std::vector<std::pair<int, std::string>> shown;  // each echo's number and what became of it
  for (const auto& r : rows) {
    if (!r.message) shown.emplace_back(r.number, r.ms ? "ok" : r.error ? r.status : r.note);
  }
  EXPECT_EQ(shown, (std::vector<std::pair<int, std::string>>{{1, "ok"},
                                                             {2, "无回应"},
                                                             {3, "无回应"},
                                                             {4, "TTL 耗尽"},
                                                             {5, "不可达"},
                                                             {6, "无回应"},
                                                             {7, "ok"},
                                                             {8, "ok"}}));
}

TEST(PingRun, NothingBackIsAllLostAndNoRttLine) {
  FakeNet net({{}, {}});
  int status = -1;
  const auto lines = ping(net, 2, &status);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], "no answer yet for icmp_seq=1");
  EXPECT_EQ(lines[2], "no answer yet for icmp_seq=2");
  EXPECT_EQ(lines[5], "2 packets transmitted, 0 received, 100% packet loss, time 3000ms");
  EXPECT_EQ(status, 1);
}

// Each ICMP error the systems tell, in iputils' words, read by the page
// as what it is.
TEST(PingRun, ErrorWordsReadAsTheirKind) {
  using EK = PingError::Kind;
  struct Case {
    bool v6;
    int type, code;
    std::optional<int> mtu;
    const char* words;
    EK kind;
  };
  const Case cases[] = {
      {false, 3, -1, {}, "Destination Unreachable", EK::Unreachable},  // the Windows API tells no code
      {false, 3, 0, {}, "Destination Net Unreachable", EK::Unreachable},
      {false, 3, 1, {}, "Destination Host Unreachable", EK::Unreachable},
      {false, 3, 2, {}, "Destination Protocol Unreachable", EK::Unreachable},
      {false, 3, 3, {}, "Destination Port Unreachable", EK::Unreachable},
      {false, 3, 4, 1400, "Frag needed and DF set (mtu = 1400)", EK::TooBig},
      {false, 3, 4, {}, "Frag needed and DF set", EK::TooBig},
      {false, 3, 5, {}, "Source Route Failed", EK::Unreachable},
      {false, 3, 6, {}, "Destination Net Unknown", EK::Unreachable},
      {false, 3, 7, {}, "Destination Host Unknown", EK::Unreachable},
      {false, 3, 8, {}, "Source Host Isolated", EK::Prohibited},
      {false, 3, 9, {}, "Destination Net Prohibited", EK::Prohibited},
      {false, 3, 10, {}, "Destination Host Prohibited", EK::Prohibited},
      {false, 3, 11, {}, "Destination Net Unreachable for Type of Service", EK::Unreachable},
      {false, 3, 12, {}, "Destination Host Unreachable for Type of Service", EK::Unreachable},
      {false, 3, 13, {}, "Packet filtered", EK::Prohibited},
      {false, 3, 14, {}, "Precedence Violation", EK::Prohibited},
      {false, 3, 15, {}, "Precedence Cutoff", EK::Prohibited},
      {false, 3, 16, {}, "Dest Unreachable, Bad Code: 16", EK::Unreachable},
      {false, 5, 0, {}, "Redirect Network", EK::Redirect},
      {false, 5, 1, {}, "Redirect Host", EK::Redirect},
      {false, 5, 2, {}, "Redirect Type of Service and Network", EK::Redirect},
      {false, 5, 3, {}, "Redirect Type of Service and Host", EK::Redirect},
      {false, 11, 0, {}, "Time to live exceeded", EK::TimeExceeded},
      {false, 11, 1, {}, "Frag reassembly time exceeded", EK::TimeExceeded},
      // Errors that are none of the kinds: the tool's words, shown as they are.
      {false, 4, 0, {}, "Source Quench", EK::Other},
      {false, 12, 0, {}, "Parameter problem", EK::Other},
      {false, 42, 0, {}, "Bad ICMP type: 42", EK::Other},
      {true, 1, -1, {}, "Destination unreachable", EK::Unreachable},
      {true, 1, 0, {}, "Destination unreachable: No route", EK::Unreachable},
      {true, 1, 1, {}, "Destination unreachable: Administratively prohibited", EK::Prohibited},
      {true, 1, 2, {}, "Destination unreachable: Beyond scope of source address", EK::Unreachable},
      {true, 1, 3, {}, "Destination unreachable: Address unreachable", EK::Unreachable},
      {true, 1, 4, {}, "Destination unreachable: Port unreachable", EK::Unreachable},
      {true, 1, 5, {}, "Destination unreachable: Source address failed ingress/egress policy", EK::Prohibited},
      {true, 1, 6, {}, "Destination unreachable: Reject route to destination", EK::Prohibited},
      {true, 1, 7, {}, "Destination unreachable: Unknown code 7", EK::Unreachable},
      {true, 2, 0, 1280, "Packet too big: mtu=1280", EK::TooBig},
      {true, 2, 0, {}, "Packet too big", EK::TooBig},
      {true, 3, 0, {}, "Time exceeded: Hop limit", EK::TimeExceeded},
      {true, 3, 1, {}, "Time exceeded: Defragmentation failure", EK::TimeExceeded},
      {true, 137, 0, {}, "Redirect", EK::Redirect},
      {true, 4, 0, {}, "Parameter problem: Wrong header field", EK::Other},
      {true, 4, 1, {}, "Parameter problem: Unknown header", EK::Other},
      {true, 4, 2, {}, "Parameter problem: Unknown option", EK::Other},
      {true, 200, 0, {}, "unknown icmp type: 200", EK::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    EXPECT_EQ(PingErrorWords(c.type, c.code, c.mtu, c.v6), c.words);
    EXPECT_EQ(IsRedirect(c.type, c.v6), c.kind == EK::Redirect);
    const PingError e = DescribePingError(c.words);
    EXPECT_EQ(e.kind, c.kind);
    // Known words come out in Chinese, never as the English.
    if (c.kind != EK::Other) {
      EXPECT_NE(e.text, c.words);
    }
    const PingLine line = ParsePingLine(std::string("From 10.0.0.1 icmp_seq=3 ") + c.words);
    EXPECT_EQ(line.kind, PingLine::Kind::Error);
    EXPECT_EQ(line.seq, 3);
    EXPECT_EQ(line.reason, c.words);
  }
  // What each Windows reply status becomes.
  struct Status {
    std::uint32_t status;
    bool v6;
    EK kind;
  };
  const Status statuses[] = {
      {probe::kIpTtlExpiredTransit, false, EK::TimeExceeded},
      {probe::kIpTtlExpiredTransit, true, EK::TimeExceeded},
      {probe::kIpTtlExpiredReassem, false, EK::TimeExceeded},
      {probe::kIpDestNetUnreachable, false, EK::Unreachable},
      {probe::kIpDestHostUnreachable, false, EK::Unreachable},
      {probe::kIpDestProtUnreachable, false, EK::Unreachable},
      {probe::kIpDestPortUnreachable, false, EK::Unreachable},
      {probe::kIpDestUnreachable, false, EK::Unreachable},
      {probe::kIpDestNetUnreachable, true, EK::Unreachable},
      {probe::kIpDestHostUnreachable, true, EK::Unreachable},
      {probe::kIpDestProtUnreachable, true, EK::Prohibited},
      {probe::kIpDestPortUnreachable, true, EK::Unreachable},
      {probe::kIpDestUnreachable, true, EK::Unreachable},
      {probe::kIpPacketTooBig, false, EK::TooBig},
      {probe::kIpPacketTooBig, true, EK::TooBig},
      {probe::kIpParamProblem, false, EK::Other},
      {probe::kIpSourceQuench, false, EK::Other},
  };
  for (const Status& s : statuses) {
    const auto m = probe::IcmpStatusMeaning(s.status, s.v6);
    ASSERT_TRUE(m) << s.status;
    EXPECT_EQ(DescribePingError(PingErrorWords(m->type, m->code, std::nullopt, s.v6)).kind, s.kind)
        << s.status << (s.v6 ? " v6" : " v4");
  }
}

TEST(PingRun, BadArgumentsPingNothing) {
  ToolOptions o;
  for (const char* address : {"", "-c", "localhost", "127.1", "::1%lo"}) {
    EXPECT_EQ(RunPing(address, o, -1), 2) << address;
  }
  o.size = 2000;
  EXPECT_EQ(RunPing("127.0.0.1", o, -1), 2);
}

}  // namespace
}  // namespace service::tools
