// SPDX-License-Identifier: Apache-2.0
// What a tool's output lines add, before any markup: echoes numbered with
// the losses between them, the summary, and each hop's addresses located
// once.
#include "service/http/tool_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace service::http {
namespace {

using pelkora::Address16;
using pelkora::ParseAddress;

tools::ToolRequest request(tools::Tool tool, const char* address) {
  tools::ToolRequest r;
  r.tool = tool;
  r.address = address;
  return r;
}

TEST(ToolModel, EchoesAreNumberedAndTheGapsFilledAsLost) {
  ToolModel model(request(tools::Tool::Ping, "192.0.2.7"), nullptr);
  const int s = kFirstPingSeq;
  const std::string seq0 = std::to_string(s), seq2 = std::to_string(s + 2);
  EXPECT_EQ(model.Line("PING 192.0.2.7 (192.0.2.7) 56(84) bytes of data.").kind, ToolModel::Added::Kind::Nothing);
  auto added = model.Line("64 bytes from 192.0.2.7: icmp_seq=" + seq0 + " ttl=57 time=10.0 ms");
  ASSERT_EQ(added.kind, ToolModel::Added::Kind::Echoes);
  ASSERT_EQ(added.echoes.size(), 1u);
  EXPECT_EQ(added.echoes[0].number, s);
  EXPECT_EQ(added.echoes[0].ms, 10.0);
  // The echo between got no line of its own.
  added = model.Line("64 bytes from 192.0.2.7: icmp_seq=" + seq2 + " ttl=57 time=30.0 ms");
  ASSERT_EQ(added.echoes.size(), 2u);
  EXPECT_EQ(added.echoes[0].number, s + 1);
  EXPECT_FALSE(added.echoes[0].ms);
  EXPECT_EQ(added.echoes[0].note, "无回应");
  EXPECT_EQ(added.echoes[1].number, s + 2);
  EXPECT_EQ(model.Line("something new").kind, ToolModel::Added::Kind::Raw);
  EXPECT_EQ(model.Line("4 packets transmitted, 2 received, 50% packet loss, time 3004ms").kind,
            ToolModel::Added::Kind::Nothing);
  // The last echo's loss shows at the end of a run that finished by itself.
  EXPECT_TRUE(model.End(RunEnd::TimedOut).empty());
  const auto rest = model.End(RunEnd::Finished);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].number, s + 3);

  const PingSummary p = model.Ping();
  EXPECT_EQ(p.sent, 4);
  EXPECT_EQ(p.received, 2);
  EXPECT_EQ(p.lossPercent, 50);
  EXPECT_EQ(p.min, 10.0);
  EXPECT_EQ(p.avg, 20.0);
  EXPECT_EQ(p.mdev, 10.0);  // reckoned: the tool printed no rtt line
  EXPECT_EQ(p.series.size(), 4u);
}

// Sequence number 0 (the BSD ping's first) is a number like any other.
TEST(ToolModel, EchoZeroKeepsItsNumber) {
  ToolModel model(request(tools::Tool::Ping, "192.0.2.7"), nullptr);
  const auto added = model.Line("64 bytes from 192.0.2.7: icmp_seq=0 ttl=64 time=1.0 ms");
  ASSERT_EQ(added.echoes.size(), 1u);
  EXPECT_EQ(added.echoes[0].number, 0);
  EXPECT_EQ(model.Line("64 bytes from 192.0.2.7: icmp_seq=0 ttl=64 time=1.5 ms").echoes.at(0).note, "重复的回复");
}

TEST(ToolModel, EachHopAddressIsLocatedOnceAndTheRouteSummed) {
  std::vector<Address16> asked;
  const Locate locate = [&](const Address16& a) -> std::optional<data::LocationView> {
    asked.push_back(a);
    if (a == *ParseAddress("202.97.12.1"))
      return data::LocationView{"中国", "上海", "上海市", "电信", 4134, "CHINANET"};
    if (a == *ParseAddress("8.8.8.8")) return data::LocationView{"美国", "", "", "", 15169, "GOOGLE"};
    return std::nullopt;
  };
  ToolModel model(request(tools::Tool::Traceroute, "8.8.8.8"), locate);
  EXPECT_EQ(model.Line("traceroute to 8.8.8.8 (8.8.8.8), 30 hops max").kind, ToolModel::Added::Kind::Nothing);
  auto hop = model.Line(" 1  192.168.1.1  0.4 ms").hop;
  ASSERT_EQ(hop.addresses.size(), 1u);
  EXPECT_TRUE(hop.addresses[0].inside);
  EXPECT_EQ(hop.addresses[0].place, "内网");
  hop = model.Line(" 2  202.97.12.1  5.1 ms 202.97.12.1  5.3 ms").hop;
  EXPECT_EQ(hop.number, 2);
  ASSERT_EQ(hop.addresses.size(), 1u);
  EXPECT_EQ(hop.probes.size(), 2u);
  EXPECT_EQ(hop.addresses[0].place, "中国 上海 上海市");
  EXPECT_EQ(hop.addresses[0].op, "电信 · AS4134 CHINANET");
  hop = model.Line(" 3  *").hop;
  EXPECT_TRUE(hop.addresses.empty());
  hop = model.Line(" 4  8.8.8.8  150.2 ms").hop;
  EXPECT_EQ(hop.addresses[0].op, "AS15169 GOOGLE");
  EXPECT_EQ(asked.size(), 3u);  // once per distinct address of a hop

  const RouteSummary r = model.Route();
  EXPECT_EQ(r.hops, 4);
  EXPECT_TRUE(r.reached);
  EXPECT_EQ(r.countries, (std::vector<std::string>{"中国", "美国"}));
  EXPECT_EQ(r.operators, (std::vector<std::string>{"电信", "GOOGLE"}));
}

// The hops the route rules see: a carrier-NAT hop has no place; an IPv6
// hop of a mainland carrier's AS is mainland though the data names no
// province, so an IPv6 route gets its border.
TEST(ToolModel, IPv6RoutesCrossTheirBorder) {
  const Locate locate = [](const Address16& a) -> std::optional<data::LocationView> {
    if (a == *ParseAddress("100.64.9.1")) return data::LocationView{"中国", "", "", "电信", 4134, "CHINANET"};
    if (a == *ParseAddress("240e:1::1")) return data::LocationView{"中国", "", "", "", 4134, "CHINANET"};
    if (a == *ParseAddress("2001:470::1")) return data::LocationView{"美国", "", "", "", 6939, "HURRICANE"};
    return std::nullopt;
  };
  const HopAddress nat = LocateHop("100.64.9.1", locate);
  EXPECT_TRUE(nat.inside);
  EXPECT_EQ(nat.place, "运营商级 NAT");
  EXPECT_EQ(nat.op, "");
  EXPECT_EQ(LocateHop("fd00::9", locate).place, "内网");

  ToolModel model(request(tools::Tool::Traceroute, "2001:470::1"), locate);
  model.Line(" 1  fd00::1  0.3 ms");
  model.Line(" 2  240e:1::1  5.0 ms");
  const auto hop = model.Line(" 3  2001:470::1  150.0 ms").hop;
  EXPECT_TRUE(hop.addresses[0].abroad);
  const RouteSummary r = model.Route();
  ASSERT_TRUE(r.routeClass.border);
  EXPECT_EQ(r.routeClass.border->lastInside, 2);
  EXPECT_EQ(r.routeClass.border->firstOutside, 3);
}

}  // namespace
}  // namespace service::http
