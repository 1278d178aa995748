// SPDX-License-Identifier: Apache-2.0
// MTR statistics from traceroute rounds, the backbone table, the route
// classes on small routes, and the plain-text result.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "address/address.h"
#include "service/tools/backbone.h"
#include "service/tools/mtr.h"
#include "service/tools/target_policy.h"

namespace service::tools {
namespace {

// A hop as "N addr,addr sent/received last/avg/best/worst/stdev marks".
std::string describe(const MtrHop& h) {
  std::string s = std::to_string(h.number) + " ";
  for (std::size_t i = 0; i < h.addresses.size(); ++i) s += (i ? "," : "") + h.addresses[i];
  if (h.addresses.empty()) s += "-";
  s += " " + std::to_string(h.sent) + "/" + std::to_string(h.received);
  if (h.Silent()) return s + " silent";
  char t[96];
  std::snprintf(t, sizeof t, " %g/%g/%g/%g/%.4f", h.last.value_or(-1), h.avg, h.best, h.worst, h.stdev);
  s += t;
  if (h.limited) s += " limited";
  if (!h.note.empty()) s += " " + h.note;
  return s;
}

std::vector<std::string> run(const std::vector<std::vector<std::string>>& rounds, const std::string& target = "") {
  MtrRounds m(target);
  int n = 0;
  for (const auto& round : rounds) {
    ++n;
    EXPECT_EQ(m.Read(MtrRoundStartLine(n, static_cast<int>(rounds.size()))), MtrRounds::Line::RoundStart);
    for (const auto& line : round) EXPECT_EQ(m.Read(line), MtrRounds::Line::Trace) << line;
    EXPECT_EQ(m.Read(MtrRoundEndLine(n)), MtrRounds::Line::RoundEnd);
  }
  EXPECT_EQ(m.RoundsDone(), n);
  std::vector<std::string> out;
  for (const auto& h : m.Hops()) out.push_back(describe(h));
  return out;
}

const std::string kHead = "traceroute to 10.0.0.9 (10.0.0.9), 30 hops max, 60 byte packets";

TEST(MtrRounds, StatisticsPerHop) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> rounds;
    std::vector<std::string> hops;
  } cases[] = {
      {"jitter is the sample standard deviation; last is the latest answer",
       {{kHead, " 1  10.0.0.9  1.000 ms"},
        {kHead, " 1  10.0.0.9  2.000 ms"},
        {kHead, " 1  10.0.0.9  3.000 ms"},
        {kHead, " 1  10.0.0.9  4.000 ms"}},
       {"1 10.0.0.9 4/4 4/2.5/1/4/1.2910"}},
      {"loss that the later hops share is the path's",
       {{" 1  10.0.0.1  1.0 ms", " 2  10.0.0.2  5.0 ms", " 3  10.0.0.9  9.0 ms"},
        {" 1  10.0.0.1  1.0 ms", " 2  *", " 3  *"},
        {" 1  10.0.0.1  1.0 ms", " 2  10.0.0.2  5.0 ms", " 3  10.0.0.9  9.0 ms"},
        {" 1  10.0.0.1  1.0 ms", " 2  10.0.0.2  5.0 ms", " 3  10.0.0.9  9.0 ms"}},
       {"1 10.0.0.1 4/4 1/1/1/1/0.0000", "2 10.0.0.2 4/3 5/5/5/5/0.0000", "3 10.0.0.9 4/3 9/9/9/9/0.0000"}},
      {"loss at one hop that the next does not share, in four rounds: too few to call it the router's",
       {{" 1  10.0.0.1  1.0 ms", " 2  *", " 3  10.0.0.9  9.0 ms"},
        {" 1  10.0.0.1  1.0 ms", " 2  *", " 3  10.0.0.9  9.0 ms"},
        {" 1  10.0.0.1  1.0 ms", " 2  10.0.0.2  5.0 ms", " 3  10.0.0.9  9.0 ms"},
        {" 1  10.0.0.1  1.0 ms", " 2  10.0.0.2  7.0 ms", " 3  *"}},
       {"1 10.0.0.1 4/4 1/1/1/1/0.0000", "2 10.0.0.2 4/2 7/6/5/7/1.4142", "3 10.0.0.9 4/3 9/9/9/9/0.0000"}},
      {"a hop that answers no round is silent, not 100 % loss, and not limited",
       {{" 1  10.0.0.1  1.0 ms", " 2  *", " 3  10.0.0.9  9.0 ms"},
        {" 1  10.0.0.1  1.0 ms", " 2  *", " 3  10.0.0.9  9.0 ms"}},
       {"1 10.0.0.1 2/2 1/1/1/1/0.0000", "2 - 2/0 silent", "3 10.0.0.9 2/2 9/9/9/9/0.0000"}},
      {"several addresses at one hop, in the order they first answered",
       {{" 1  10.0.0.1  1.0 ms", " 2  10.0.1.1  5.0 ms", " 3  10.0.0.9  9.0 ms"},
        {" 1  10.0.0.1  1.0 ms", " 2  10.0.2.1  6.0 ms", " 3  10.0.0.9  9.0 ms"},
        {" 1  10.0.0.1  1.0 ms", " 2  10.0.1.1  7.0 ms", " 3  10.0.0.9  9.0 ms"}},
       {"1 10.0.0.1 3/3 1/1/1/1/0.0000", "2 10.0.1.1,10.0.2.1 3/3 7/6/5/7/1.0000", "3 10.0.0.9 3/3 9/9/9/9/0.0000"}},
      {"a macOS continuation line adds to the hop above; marks are kept",
       {{" 1  10.0.0.1  1.0 ms", " 2  10.0.1.1  5.0 ms", "    10.0.1.2  6.0 ms", " 3  10.0.0.9  9.0 ms !H"}},
       {"1 10.0.0.1 1/1 1/1/1/1/0.0000", "2 10.0.1.1,10.0.1.2 2/2 6/5.5/5/6/0.7071",
        "3 10.0.0.9 1/1 9/9/9/9/0.0000 !H"}},
      {"a path that goes quiet is cut to one silent row; a longer round adds hops",
       {{" 1  10.0.0.1  1.0 ms", " 2  10.0.0.2  2.0 ms", " 3  *", " 4  *", " 5  *", "30  *"},
        {" 1  10.0.0.1  1.0 ms", " 2  *", " 3  *", " 4  10.0.0.4  4.0 ms", " 5  *", " 6  *"}},
       {"1 10.0.0.1 2/2 1/1/1/1/0.0000", "2 10.0.0.2 2/1 2/2/2/2/0.0000", "3 - 2/0 silent",
        "4 10.0.0.4 2/1 4/4/4/4/0.0000", "5 - 2/0 silent"}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.rounds), c.hops) << c.name;
}

// `n` rounds of the same lines, with `lost` of them losing the probes of
// the hops listed (their lines read "N  *").
std::vector<std::vector<std::string>> rounds(int n, const std::vector<std::string>& lines,
                                             const std::vector<std::pair<int, std::vector<int>>>& losses) {
  std::vector<std::vector<std::string>> out(static_cast<std::size_t>(n), lines);
  for (const auto& [count, hops] : losses) {
    for (int r = 0; r < count; ++r) {
      for (const int h : hops) {
        out[static_cast<std::size_t>(r)][static_cast<std::size_t>(h - 1)] =
            (h < 10 ? " " : "") + std::to_string(h) + "  *";
      }
    }
  }
  return out;
}

TEST(MtrRounds, TheTargetsRowIsItsLowestHopAndLimitedLossIsClearlyTheRoutersOwn) {
  const std::string t = "67.215.1.1";
  const std::vector<std::string> path = {" 1  113.96.1.1  1.0 ms", " 2  202.97.94.1  2.0 ms", " 3  59.43.182.1  3.0 ms",
                                         " 4  4.69.1.1  4.0 ms", " 5  67.215.1.1  5.0 ms"};
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> rounds;
    std::vector<std::string> hops;
  } cases[] = {
      {"traceroute -q 1 lost the target's probe and met the target one hop further: one loss at the target's row",
       {{" 1  113.96.1.1  1.0 ms", " 2  67.215.1.1  5.0 ms"},
        {" 1  113.96.1.1  1.0 ms", " 2  *", " 3  67.215.1.1  5.0 ms"},
        {" 1  113.96.1.1  1.0 ms", " 2  *", " 3  *", " 4  67.215.1.1  6.0 ms"}},
       {"1 113.96.1.1 3/3 1/1/1/1/0.0000", "2 67.215.1.1 3/1 5/5/5/5/0.0000"}},
      {"a round that met the target further on without a line for its row still counts one loss there",
       {{" 1  113.96.1.1  1.0 ms", " 2  67.215.1.1  5.0 ms"}, {" 1  113.96.1.1  1.0 ms", " 3  67.215.1.1  5.0 ms"}},
       {"1 113.96.1.1 2/2 1/1/1/1/0.0000", "2 67.215.1.1 2/1 5/5/5/5/0.0000"}},
      {"the target seen first further on: its row moves down to the lowest hop it answered at",
       {{" 1  113.96.1.1  1.0 ms", " 2  *", " 3  67.215.1.1  5.0 ms"},
        {" 1  113.96.1.1  1.0 ms", " 2  67.215.1.1  5.0 ms"}},
       {"1 113.96.1.1 2/2 1/1/1/1/0.0000", "2 67.215.1.1 2/1 5/5/5/5/0.0000"}},
      {"an unreachable mark ends the route as the target would",
       {{" 1  113.96.1.1  1.0 ms", " 2  4.69.1.1  3.0 ms !H"}, {" 1  113.96.1.1  1.0 ms", " 2  4.69.1.1  3.0 ms !H"}},
       {"1 113.96.1.1 2/2 1/1/1/1/0.0000", "2 4.69.1.1 2/2 3/3/3/3/0.0000 !H"}},
      {"a router that answers 1 in 20 while the route behind it loses nothing: limited",
       rounds(20, path, {{19, {2}}}),
       {"1 113.96.1.1 20/20 1/1/1/1/0.0000", "2 202.97.94.1 20/1 2/2/2/2/0.0000 limited",
        "3 59.43.182.1 20/20 3/3/3/3/0.0000", "4 4.69.1.1 20/20 4/4/4/4/0.0000", "5 67.215.1.1 20/20 5/5/5/5/0.0000"}},
      {"loss at 4 that the target shares: the path's, so nothing is limited",
       rounds(20, path, {{7, {4, 5}}}),
       {"1 113.96.1.1 20/20 1/1/1/1/0.0000", "2 202.97.94.1 20/20 2/2/2/2/0.0000", "3 59.43.182.1 20/20 3/3/3/3/0.0000",
        "4 4.69.1.1 20/13 4/4/4/4/0.0000", "5 67.215.1.1 20/13 5/5/5/5/0.0000"}},
      {"loss at the target alone is never the target's rate limit",
       rounds(20, path, {{15, {5}}}),
       {"1 113.96.1.1 20/20 1/1/1/1/0.0000", "2 202.97.94.1 20/20 2/2/2/2/0.0000", "3 59.43.182.1 20/20 3/3/3/3/0.0000",
        "4 4.69.1.1 20/20 4/4/4/4/0.0000", "5 67.215.1.1 20/5 5/5/5/5/0.0000"}},
      {"a router's loss that a later router shares only in part is not clearly its own",
       rounds(20, path, {{12, {2}}, {6, {3}}}),
       {"1 113.96.1.1 20/20 1/1/1/1/0.0000", "2 202.97.94.1 20/8 2/2/2/2/0.0000", "3 59.43.182.1 20/14 3/3/3/3/0.0000",
        "4 4.69.1.1 20/20 4/4/4/4/0.0000", "5 67.215.1.1 20/20 5/5/5/5/0.0000"}},
      {"no 限速 before the route has reached its end",
       rounds(20, {" 1  113.96.1.1  1.0 ms", " 2  202.97.94.1  2.0 ms", " 3  59.43.182.1  3.0 ms"}, {{19, {2}}}),
       {"1 113.96.1.1 20/20 1/1/1/1/0.0000", "2 202.97.94.1 20/1 2/2/2/2/0.0000",
        "3 59.43.182.1 20/20 3/3/3/3/0.0000"}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.rounds, t), c.hops) << c.name;
}

TEST(MtrRounds, ClearlyMoreLoss) {
  struct Case {
    int sent, lost, laterSent, laterLost;
    bool clearly;
  } cases[] = {
      {20, 19, 20, 0, true}, {20, 8, 20, 0, true},    {20, 6, 20, 0, false},  // 30 % of 20 is not 3 standard errors
      {20, 8, 20, 1, false}, {100, 30, 100, 2, true}, {20, 20, 20, 19, false}, {0, 0, 20, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LosesClearlyMore(c.sent, c.lost, c.laterSent, c.laterLost), c.clearly)
        << c.sent << " " << c.lost << " " << c.laterSent << " " << c.laterLost;
  }
}

TEST(MtrRounds, LinesOutsideTheirPlaceAreNotCounted) {
  MtrRounds m;
  using L = MtrRounds::Line;
  EXPECT_EQ(m.Read(" 1  10.0.0.1  1.0 ms"), L::Unknown);   // before any round
  EXPECT_EQ(m.Read(MtrRoundEndLine(1)), L::Unknown);       // ends a round never started
  EXPECT_EQ(m.Read(MtrRoundStartLine(2, 3)), L::Unknown);  // skips round 1
  EXPECT_EQ(m.Read(MtrRoundStartLine(4, 3)), L::Unknown);  // past the announced rounds
  EXPECT_EQ(m.Read("== mtr round 01 of 3 =="), L::Unknown);
  EXPECT_EQ(m.Read(MtrRoundStartLine(1, 3)), L::RoundStart);
  EXPECT_EQ(m.Read(MtrRoundStartLine(1, 3)), L::Unknown);  // already in it
  EXPECT_EQ(m.Read("traceroute: unknown host"), L::Unknown);
  EXPECT_EQ(m.Read("    10.0.0.2  1.0 ms"), L::Unknown);  // a continuation with no hop above
  EXPECT_EQ(m.Read(" 1  10.0.0.1  1.0 ms"), L::Trace);
  EXPECT_EQ(m.Read("31  10.0.0.31  1.0 ms"), L::Unknown);  // past the hops a round probes
  EXPECT_EQ(m.Read("255  10.0.0.255  1.0 ms"), L::Unknown);
  EXPECT_EQ(m.Read(MtrRoundEndLine(2)), L::Unknown);
  EXPECT_EQ(m.Read(MtrRoundEndLine(1)), L::RoundEnd);
  EXPECT_EQ(m.RoundsDone(), 1);
  EXPECT_EQ(m.RoundsPlanned(), 3);
  EXPECT_EQ(m.Read(" 2  10.0.0.2  1.0 ms"), L::Unknown);  // between rounds
  ASSERT_EQ(m.Hops().size(), 1u);
  EXPECT_EQ(describe(m.Hops()[0]), "1 10.0.0.1 1/1 1/1/1/1/0.0000");
}

pelkora::Address16 addr(const char* text) {
  const auto a = pelkora::ParseAddress(text);
  EXPECT_TRUE(a) << text;
  return a.value_or(pelkora::Address16{});
}

TEST(Backbone, TableIsWellFormed) {
  std::set<std::string_view> keys;
  std::set<std::uint32_t> asns;
  for (const auto& b : Backbones()) {
    EXPECT_TRUE(keys.insert(b.key).second) << b.key;
    EXPECT_TRUE(asns.insert(b.asn).second) << b.asn;
    EXPECT_FALSE(b.label.empty()) << b.key;
    EXPECT_NE(b.asn, 0u) << b.key;
    if (!b.prefix.empty()) {
      EXPECT_TRUE(ParseCidr(b.prefix)) << b.prefix;
    }
  }
  for (const char* k :
       {"163",    "cn2",     "4837",  "9929", "10099", "cmnet", "cmi", "cmin2",   "cernet",  "cernet2", "ntt",
        "cogent", "arelion", "lumen", "he",   "pccw",  "tata",  "gtt", "telstra", "singtel", "kddi"}) {
    EXPECT_TRUE(keys.count(k)) << k;
  }
}

TEST(Backbone, PrefixFirstThenAs) {
  struct Case {
    const char* address;
    std::uint32_t asn;
    const char* label;  // "" for none
  } cases[] = {
      {"202.97.12.1", 4134, "电信 163"},
      {"202.97.12.1", 0, "电信 163"},         // the prefix alone
      {"202.97.200.1", 4837, "联通 AS4837"},  // the upper half of 202.97 is Unicom's, not its backbone
      {"59.43.246.1", 4809, "电信 CN2"},
      {"59.43.1.1", 4134, "电信 CN2"},      // the prefix outweighs the data's AS
      {"61.152.1.1", 4134, "电信 AS4134"},  // AS4134 is all of Chinanet: its network, not 163
      {"113.96.1.1", 4134, "电信 AS4134"},  // a Guangzhou metro router
      {"219.158.3.1", 0, "联通 4837"},
      {"219.158.200.1", 4808, ""},  // Unicom Beijing, not the backbone
      {"218.105.1.1", 0, "联通 9929"},
      {"210.51.1.1", 9929, "联通 9929"},
      {"43.252.1.1", 10099, "联通 10099"},
      {"221.183.1.1", 0, "移动 CMNET"},
      {"36.128.1.1", 9808, "移动 AS9808"},
      {"223.120.1.1", 0, "移动 CMI"},
      {"223.120.200.1", 0, "移动 CMIN2"},
      {"223.119.1.1", 58453, "移动 CMI"},
      {"1.51.1.1", 4538, "CERNET"},
      {"2001:da8::1", 0, "CERNET2"},
      {"2001:250::1", 23910, "CERNET2"},
      {"129.250.1.1", 2914, "NTT"},
      {"154.54.1.1", 174, "Cogent"},
      {"62.115.1.1", 1299, "Arelion"},
      {"4.68.1.1", 3356, "Lumen"},
      {"2001:470::1", 6939, "HE"},
      {"63.218.1.1", 3491, "PCCW"},
      {"180.87.1.1", 6453, "Tata"},
      {"89.149.1.1", 3257, "GTT"},
      {"202.84.1.1", 4637, "Telstra"},
      {"203.208.1.1", 7473, "Singtel"},
      {"106.187.1.1", 2516, "KDDI"},
      {"8.8.8.8", 15169, ""},
      {"10.0.0.1", 0, ""},
  };
  for (const auto& c : cases) {
    // A backbone by its prefix, or by its own AS; else a carrier's network
    // by the AS that is all of it.
    const Backbone* b = FindBackbone(addr(c.address), c.asn);
    const std::string network(FindNetwork(addr(c.address), c.asn));
    EXPECT_TRUE(!b || network.empty()) << c.address;
    EXPECT_EQ(b ? std::string(b->label) : network, c.label) << c.address << " AS" << c.asn;
  }
}

TEST(Backbone, MainlandAndElsewhere) {
  EXPECT_TRUE(IsMainland("中国", "北京"));
  EXPECT_TRUE(IsMainland("中国", "广东省"));
  EXPECT_FALSE(IsMainland("中国", "香港"));
  EXPECT_FALSE(IsMainland("中国", "澳门"));
  EXPECT_FALSE(IsMainland("中国", "台湾"));
  EXPECT_FALSE(IsMainland("中国", ""));  // the data cannot place it
  EXPECT_FALSE(IsMainland("美国", ""));
  // The IPv6 data places Chinese networks in "中国" alone: a mainland
  // carrier's AS at home tells the side; its international ASes do not,
  // nor does an IPv4 address without a province.
  struct Case {
    const char* address;
    const char* country;
    const char* province;
    std::uint32_t asn;
    bool mainland;
  } cases[] = {
      {"240e::1", "中国", "", 4134, true},        {"2408:8000::1", "中国", "", 4837, true},
      {"2409:8000::1", "中国", "", 9808, true},   {"2001:da8::1", "中国", "", 23910, true},
      {"2001:da8::1", "中国", "北京", 0, true},   {"240e::1", "中国", "", 0, false},
      {"2402:4f00::1", "中国", "", 58453, false},  // CMI
      {"240e::1", "美国", "", 4134, false},        // a China Telecom POP abroad
      {"240e::1", "中国", "香港", 4134, false},   {"202.97.1.1", "中国", "", 4134, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsMainlandHop(addr(c.address), c.country, c.province, c.asn), c.mainland)
        << c.address << " " << c.country << c.province << " AS" << c.asn;
  }
}

// A hop of a synthetic route: "C" mainland, "A" abroad, "?" neither.
RouteHop hop(int number, const char* address, std::uint32_t asn, char where, double ms) {
  RouteHop h;
  h.number = number;
  h.address = address;
  h.backbone = FindBackbone(addr(address), asn);
  h.mainland = where == 'C';
  h.abroad = where == 'A';
  h.ms = ms;
  return h;
}

TEST(Backbone, RouteClasses) {
  struct Case {
    const char* name;
    std::vector<RouteHop> hops;
    const char* cls;
    int lastInside, firstOutside;  // 0: no border
    double gained;
  } cases[] = {
      {"CN2 GIA: onto 59.43 from the start, on it to the border",
       {hop(1, "61.152.1.1", 4134, 'C', 2), hop(2, "59.43.246.1", 4809, 'C', 5), hop(3, "59.43.130.1", 4809, 'C', 30),
        hop(4, "129.250.1.1", 2914, 'A', 160), hop(5, "8.8.8.8", 15169, 'A', 161)},
       "CN2 GIA",
       3,
       4,
       130},
      {"CN2 GT: 163's 202.97 before 59.43",
       {hop(1, "61.152.1.1", 4134, 'C', 2), hop(2, "202.97.12.1", 4134, 'C', 5), hop(3, "59.43.130.1", 4809, 'C', 30),
        hop(4, "4.68.1.1", 3356, 'A', 180)},
       "CN2 GT",
       3,
       4,
       150},
      {"CN2 and back onto 163 before the border is neither",
       {hop(1, "59.43.246.1", 4809, 'C', 5), hop(2, "202.97.12.1", 4134, 'C', 6), hop(3, "4.68.1.1", 3356, 'A', 180)},
       "",
       2,
       3,
       174},
      {"163 only",
       {hop(1, "61.152.1.1", 4134, 'C', 2), hop(2, "202.97.12.1", 4134, 'C', 5), hop(3, "4.68.1.1", 3356, 'A', 150)},
       "163",
       2,
       3,
       145},
      {"9929 outweighs 4837 access",
       {hop(1, "219.158.3.1", 4837, 'C', 3), hop(2, "218.105.1.1", 9929, 'C', 8), hop(3, "62.115.1.1", 1299, 'A', 200)},
       "9929",
       2,
       3,
       192},
      {"4837", {hop(1, "219.158.3.1", 4837, 'C', 3), hop(2, "62.115.1.1", 1299, 'A', 190)}, "4837", 1, 2, 187},
      {"CMI in Hong Kong counts as the first hop abroad",
       {hop(1, "221.183.1.1", 9808, '?', 3), hop(2, "36.128.1.1", 9808, 'C', 4), hop(3, "223.119.1.1", 58453, 'A', 40)},
       "CMI",
       2,
       3,
       36},
      {"CMIN2", {hop(1, "36.128.1.1", 9808, 'C', 4), hop(2, "223.120.200.1", 58807, 'A', 38)}, "CMIN2", 1, 2, 34},
      {"a carrier met abroad does not change the class",
       {hop(1, "202.97.12.1", 4134, 'C', 5), hop(2, "63.218.1.1", 3491, 'A', 40),
        hop(3, "223.120.200.1", 58807, 'A', 42)},
       "163",
       1,
       2,
       35},
      {"a route that stays in China on CN2 is GIA; no border",
       {hop(1, "59.43.246.1", 4809, 'C', 5), hop(2, "59.43.130.1", 4809, 'C', 30),
        hop(3, "114.114.114.114", 0, 'C', 31)},
       "CN2 GIA",
       0,
       0,
       0},
      {"nothing known", {hop(1, "8.8.8.8", 15169, 'A', 3)}, "", 0, 0, 0},
  };
  for (const auto& c : cases) {
    const RouteClass r = ClassifyRoute(c.hops);
    EXPECT_EQ(r.name, c.cls) << c.name;
    if (c.lastInside == 0) {
      EXPECT_FALSE(r.border) << c.name;
      continue;
    }
    ASSERT_TRUE(r.border) << c.name;
    EXPECT_EQ(r.border->lastInside, c.lastInside) << c.name;
    EXPECT_EQ(r.border->firstOutside, c.firstOutside) << c.name;
    ASSERT_TRUE(r.border->gainedMs) << c.name;
    EXPECT_DOUBLE_EQ(*r.border->gainedMs, c.gained) << c.name;
  }
}

// The driver's line naming its probes, and the protocol they stand in for
// where the one asked for cannot be sent here.
TEST(MtrRounds, TheProbesLine) {
  struct Case {
    const char* line;
    bool read;
    const char* protocol;
    const char* insteadOf;
  } cases[] = {
      {"== mtr probes udp ==", true, "udp", ""},
      {"== mtr probes udp instead of icmp ==", true, "udp", "icmp"},
      {"== mtr probes icmp instead of udp ==", true, "icmp", "udp"},
      {"== mtr probes icmp instead of tcp ==", true, "icmp", "tcp"},
      {"== mtr probes icmp instead of icmp ==", false, "", ""},
      {"== mtr probes icmp instead of sctp ==", false, "", ""},
      {"== mtr probes icmp instead of  ==", false, "", ""},
      {"== mtr probes sctp ==", false, "", ""},
  };
  for (const auto& c : cases) {
    MtrRounds m;
    EXPECT_EQ(m.Read(c.line) == MtrRounds::Line::Probes, c.read) << c.line;
    EXPECT_EQ(m.Protocol(), c.protocol) << c.line;
    EXPECT_EQ(m.InsteadOf(), c.insteadOf) << c.line;
    EXPECT_EQ(m.InsteadOfIcmp(), std::string_view(c.insteadOf) == "icmp") << c.line;
  }
}

}  // namespace
}  // namespace service::tools
