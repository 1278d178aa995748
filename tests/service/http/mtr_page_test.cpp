// SPDX-License-Identifier: Apache-2.0
// The MTR page's body on synthetic rounds: one table per snapshot, silent
// and rate-limiting hops told apart from loss, backbone labels, the route
// class, the text block, and the page's size for the largest run allowed.
#include "service/http/mtr_page.h"

#include <gtest/gtest.h>

#include <map>

#include "service/http/routes.h"
#include "service/tools/mtr_run.h"

namespace service::http {
namespace {

using pelkora::Address16;

// Locations for the addresses of these routes, as the data holds them.
std::optional<data::LocationView> locate(const Address16& a) {
  static const std::map<std::string, data::LocationView> places = {
      {"61.152.1.1", {"中国", "上海", "上海市", "电信", 4134, "Chinanet"}},
      {"59.43.246.1", {"中国", "上海", "上海市", "电信", 4809, "China Telecom Next Generation Carrier Network"}},
      {"59.43.130.1", {"中国", "上海", "上海市", "电信", 4809, "China Telecom Next Generation Carrier Network"}},
      {"129.250.1.1", {"美国", "", "", "", 2914, "NTT America, Inc."}},
      {"8.8.8.8", {"美国", "", "", "Level3", 15169, "Google LLC"}},
  };
  const auto it = places.find(pelkora::AddressText(a));
  if (it == places.end()) return std::nullopt;
  return it->second;
}

std::size_t count(const std::string& s, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

const auto kStart = std::chrono::system_clock::from_time_t(1798769045);

TEST(MtrPage, SnapshotsSummaryAndText) {
  MtrPage page("8.8.8.8", 3, locate, kStart);
  const std::string start = page.Start();
  EXPECT_EQ(count(start, "<section class=\"snap\">"), 1u);
  EXPECT_EQ(count(start, "<table"), 1u);

  const std::vector<std::string> round[] = {
      {" 1  10.0.0.1  0.5 ms", " 2  61.152.1.1  2.0 ms", " 3  59.43.246.1  5.0 ms", " 4  *", " 5  59.43.130.1  30 ms",
       " 6  129.250.1.1  160 ms", " 7  8.8.8.8  161 ms"},
      {" 1  10.0.0.1  0.7 ms", " 2  61.152.1.1  2.0 ms", " 3  *", " 4  *", " 5  59.43.130.1  31 ms",
       " 6  129.250.1.1  161 ms", " 7  8.8.8.8  162 ms"},
      {" 1  10.0.0.1  0.6 ms", " 2  61.152.1.1  2.0 ms", " 3  59.43.246.1  6.0 ms", " 4  *", " 5  59.43.130.1  32 ms",
       " 6  129.250.1.1  162 ms", " 7  8.8.8.8  163 ms"},
  };
  std::string last;
  for (int r = 1; r <= 3; ++r) {
    EXPECT_EQ(page.Line(tools::MtrRoundStartLine(r, 3)), "");
    EXPECT_EQ(page.Line("traceroute to 8.8.8.8 (8.8.8.8), 30 hops max, 60 byte packets"), "");
    for (const auto& line : round[r - 1]) EXPECT_EQ(page.Line(line), "") << line;
    last = page.Line(tools::MtrRoundEndLine(r));
    EXPECT_EQ(count(last, "<section class=\"snap\">"), 1u) << last;
    EXPECT_EQ(count(last, "<table"), 1u);
    EXPECT_EQ(count(last, "<tr class") + count(last, "<tr>"), 1u + 7u);  // the head and a row per hop
    EXPECT_NE(last.find("已完成 " + std::to_string(r) + " / 3 轮"), std::string::npos);
  }
  // Hop 4 answers nobody: no loss figure. Hop 3 loses what hop 5 does not,
  // but three rounds are too few to call that loss its own.
  EXPECT_NE(last.find("<tr class=\"silent\"><td class=\"n\">4</td><td class=\"a\">*</td>"), std::string::npos) << last;
  EXPECT_EQ(last.find("100%"), std::string::npos);
  EXPECT_EQ(last.find("limited"), std::string::npos);
  EXPECT_NE(last.find("<td class=\"loss\">33%</td>"), std::string::npos);
  EXPECT_NE(last.find(">电信 CN2</span>"), std::string::npos);
  // A Shanghai metro router of AS4134: its network, not the 163 backbone.
  EXPECT_NE(last.find(">电信 AS4134</span>"), std::string::npos);
  EXPECT_EQ(last.find(">电信 163</span>"), std::string::npos);
  EXPECT_NE(last.find(">NTT</span>"), std::string::npos);
  EXPECT_NE(last.find("内网"), std::string::npos);

  // A line no reader knows is shown escaped, outside the tables.
  EXPECT_EQ(page.Line("<script>x</script>"), "<p class=\"raw\"><code>&lt;script&gt;x&lt;/script&gt;</code></p>\n");

  const std::string end = page.End();
  EXPECT_EQ(count(end, "<table"), 0u) << "no rows changed since the last round";
  EXPECT_NE(end.find("共 7 跳，3 轮，到达目标。"), std::string::npos) << end;
  EXPECT_NE(end.find("<dd class=\"cls\">CN2 GIA</dd>"), std::string::npos) << end;
  EXPECT_NE(end.find("第 5 跳 → 第 6 跳，延迟增加 130.0 ms"), std::string::npos) << end;
  const std::string text = page.Text("probe-1");
  EXPECT_EQ(text.rfind("工具: MTR\n目标: 8.8.8.8\n时间: 2027-01-01T02:04:05Z\n", 0), 0u) << text;
  EXPECT_NE(text.find("  3.|-- 59.43.246.1"), std::string::npos) << text;
  EXPECT_NE(text.find("电信 · AS4809 China Telecom Next Generation Carrier Network · 电信 CN2"), std::string::npos);
  EXPECT_NE(text.find("  4.|-- ???"), std::string::npos);
  EXPECT_NE(text.find("线路: CN2 GIA\n"), std::string::npos);
}

TEST(MtrPage, ABorderHopThatAnswersSoonerGainsNothing) {
  tools::RouteClass c;
  c.border = tools::RouteClass::Border{3, 4, -0.02};
  EXPECT_EQ(RouteClassItems(c), "<dt>出境</dt><dd>第 3 跳 → 第 4 跳，延迟没有增加</dd>\n");
  EXPECT_EQ(RouteClassNotes(c), std::vector<std::string>{"出境: 第 3 跳 → 第 4 跳, 延迟没有增加"});
  c.border->gainedMs = 0.001;  // less than the figures show
  EXPECT_EQ(RouteClassItems(c), "<dt>出境</dt><dd>第 3 跳 → 第 4 跳，延迟没有增加</dd>\n");
}

TEST(MtrPage, ACutRoundGetsALastSnapshot) {
  MtrPage page("8.8.8.8", 10, locate, kStart);
  page.Start();
  page.Line(tools::MtrRoundStartLine(1, 10));
  page.Line(" 1  10.0.0.1  0.5 ms");
  EXPECT_NE(page.Line(tools::MtrRoundEndLine(1)), "");
  page.Line(tools::MtrRoundStartLine(2, 10));
  page.Line(" 1  10.0.0.1  0.5 ms");
  const std::string end = page.End();  // the run was cut in round 2
  EXPECT_EQ(count(end, "<section class=\"snap\">"), 1u) << end;
  EXPECT_NE(end.find("未到达目标"), std::string::npos);
}

// Every round of the largest run answers at every one of 30 hops from new,
// long addresses: the page stays under 1 MiB, and so does the text.
TEST(MtrPage, LargestRunStaysBounded) {
  MtrPage page(
      "2001:db8::ffff:ffff:ffff:ffff", tools::kMtrMaxRounds,
      [](const Address16&) -> std::optional<data::LocationView> {
        return data::LocationView{"中华人民共和国香港特别行政区",
                                  "很长很长很长的省份名字",
                                  "很长很长的城市名字",
                                  "很长很长很长很长很长的运营商",
                                  4294967295u,
                                  "A Very Long Autonomous System Name Registered Somewhere Inc."};
      },
      kStart);
  std::size_t size = page.Start().size();
  for (int r = 1; r <= tools::kMtrMaxRounds; ++r) {
    size += page.Line(tools::MtrRoundStartLine(r, tools::kMtrMaxRounds)).size();
    for (int h = 1; h <= 30; ++h) {
      char line[96];
      // A mark on the last hop only: a final answer earlier would end the
      // route there.
      std::snprintf(line, sizeof line, "%2d  2001:db8:%x:%x:ffff:ffff:ffff:ffff  1234.567 ms%s", h, r, h,
                    h == 30 ? " !H" : "");
      size += page.Line(line).size();
    }
    size += page.Line(tools::MtrRoundEndLine(r)).size();
  }
  for (int i = 0; i < 100; ++i) size += page.Line("traceroute: some error text that repeats itself").size();
  size += page.End().size();
  EXPECT_EQ(page.RoundsDone(), tools::kMtrMaxRounds);
  EXPECT_LT(size, 1u << 20) << size;
}

}  // namespace
}  // namespace service::http
