// SPDX-License-Identifier: Apache-2.0
// The tool pages and the index built from real tool output, line by line as
// the server feeds them; the /api/ips list as routed.
#include <gtest/gtest.h>

#include <map>

#include "service/http/tool_page.h"
#include "service/http/routes.h"

namespace service::http {
namespace {

using ipquery::internal::Address16;
using ipquery::internal::parseAddress;

bool has(const std::string& page, const std::string& text) { return page.find(text) != std::string::npos; }

std::size_t count(const std::string& page, const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = page.find(text); at != std::string::npos; at = page.find(text, at + 1)) ++n;
  return n;
}

// Feeds the lines one at a time, as the server does; returns every part.
std::vector<std::string> run(ToolPage& page, const std::vector<std::string>& lines, RunEnd end = RunEnd::Finished) {
  std::vector<std::string> parts{page.Head()};
  for (const auto& line : lines) parts.push_back(page.Line(line));
  parts.push_back(page.Foot(end));
  return parts;
}

std::string join(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) s += p;
  return s;
}

tools::ToolRequest request(tools::Tool tool, const char* address, bool ipv6 = false) {
  tools::ToolRequest r;
  r.tool = tool;
  r.address = address;
  r.ipv6 = ipv6;
  return r;
}

TEST(ToolPages, PingRowsStreamWithLossesMarkedAndTheToolsSummary) {
  ToolPage page(request(tools::Tool::Ping, "192.0.2.7"), nullptr);
  const auto parts = run(page, {
                                   "PING 192.0.2.7 (192.0.2.7) 56(84) bytes of data.",
                                   "64 bytes from 192.0.2.7: icmp_seq=1 ttl=64 time=0.045 ms",
                                   "no answer yet for icmp_seq=2",
                                   "64 bytes from 192.0.2.7: icmp_seq=4 ttl=64 time=153 ms",
                                   "64 bytes from 192.0.2.7: icmp_seq=4 ttl=64 time=160 ms (DUP!)",
                                   "ping: <script>alert(1)</script>",
                                   "",
                                   "--- 192.0.2.7 ping statistics ---",
                                   "5 packets transmitted, 2 received, +1 duplicates, 60% packet loss, time 4004ms",
                                   "rtt min/avg/max/mdev = 0.045/76.522/153.000/76.477 ms",
                               });
  // Each echo is its row as soon as its line comes: echo 3 is lost, which
  // echo 4's arrival shows; echo 5 is lost at the end, which the summary
  // shows.
  EXPECT_TRUE(has(parts[2], "<td class=\"n\">1</td><td class=\"t\">0.045 ms</td>")) << parts[2];
  EXPECT_TRUE(has(parts[3], "<tr class=\"lost\"><td class=\"n\">2</td>")) << parts[3];
  EXPECT_TRUE(has(parts[4], "<tr class=\"lost\"><td class=\"n\">3</td>")) << parts[4];
  EXPECT_TRUE(has(parts[4], "<td class=\"n\">4</td><td class=\"t\">153.0 ms</td>")) << parts[4];
  EXPECT_TRUE(has(parts[5], "重复")) << parts[5];
  EXPECT_EQ(parts[6],
            "<tr class=\"raw\"><td colspan=\"3\"><code>ping: &lt;script&gt;alert(1)&lt;/script&gt;</code></td></tr>\n");
  EXPECT_EQ(parts[7], "");
  const std::string foot = parts.back();
  EXPECT_TRUE(has(foot, "<tr class=\"lost\"><td class=\"n\">5</td>")) << foot;
  EXPECT_TRUE(has(foot, "<b>5</b><span>发送</span>")) << foot;
  EXPECT_TRUE(has(foot, "<b>2</b><span>收到</span>"));
  EXPECT_TRUE(has(foot, "<b>60%</b><span>丢失</span>"));
  EXPECT_TRUE(has(foot, "<b>76.48 ms</b><span>抖动 mdev</span>"));
  // The chart: two answers joined by a line, three crosses.
  EXPECT_TRUE(has(foot, "<svg class=\"chart\"")) << foot;
  EXPECT_EQ(count(foot, "<circle"), 2u);
  EXPECT_EQ(count(foot, "✕"), 3u);
  EXPECT_TRUE(has(foot, "运行结束"));
  const std::string whole = join(parts);
  EXPECT_FALSE(has(whole, "<script"));
  EXPECT_EQ(count(whole, "<tr class=\"ok\">"), 3u);  // 1, 4 and the duplicate
}

TEST(ToolPages, BarsShareOneLogScale) {
  EXPECT_DOUBLE_EQ(ToolPage::BarPercent(0), 1.0);
  EXPECT_DOUBLE_EQ(ToolPage::BarPercent(0.01), 1.0);
  EXPECT_NEAR(ToolPage::BarPercent(1), 100.0 / 3, 1e-9);
  EXPECT_NEAR(ToolPage::BarPercent(100), 200.0 / 3, 1e-9);
  EXPECT_DOUBLE_EQ(ToolPage::BarPercent(10000), 100.0);
  EXPECT_DOUBLE_EQ(ToolPage::BarPercent(1e9), 100.0);
  EXPECT_LT(ToolPage::BarPercent(0.05), ToolPage::BarPercent(0.06));
}

TEST(ToolPages, TcpingSumsUpItself) {
  auto r = request(tools::Tool::Tcping, "127.0.0.1");
  r.port = 8080;
  ToolPage page(r, nullptr);
  const std::string whole = join(run(page, {
                                               "连接 127.0.0.1:8080 成功 时间=1.000 ms",
                                               "连接 127.0.0.1:8080 超时 (2000 ms)",
                                               "连接 127.0.0.1:8080 失败: 连接被<拒绝>",
                                               "连接 127.0.0.1:8080 成功 时间=3.000 ms",
                                               "--- 127.0.0.1:8080 共 4 次, 成功 2 次, 失败 2 次",
                                           }));
  EXPECT_TRUE(has(whole, "端口 8080"));
  EXPECT_TRUE(has(whole, "<tr class=\"lost\"><td class=\"n\">2</td>")) << whole;
  EXPECT_TRUE(has(whole,
                  "<tr class=\"err\"><td class=\"n\">3</td><td class=\"t\">出错</td>"
                  "<td class=\"bar\"><span>连接被&lt;拒绝&gt;</span>"))
      << whole;
  for (const char* item : {"<b>4</b><span>发送</span>", "<b>2</b><span>收到</span>", "<b>50%</b><span>丢失</span>",
                           "<b>1.000 ms</b><span>最小</span>", "<b>2.000 ms</b><span>平均</span>",
                           "<b>3.000 ms</b><span>最大</span>", "<b>1.000 ms</b><span>抖动 mdev</span>"}) {
    EXPECT_TRUE(has(whole, item)) << item;
  }
  EXPECT_FALSE(has(whole, "共 4 次"));  // the tool's own summary gives way to the page's
}

TEST(ToolPages, AnEndBeforeAnyAnswerStillClosesThePage) {
  ToolPage page(request(tools::Tool::Ping, "::1", true), nullptr);
  const std::string whole = join(run(page, {}, RunEnd::TimedOut));
  EXPECT_TRUE(has(whole, "</tbody></table>"));
  EXPECT_TRUE(has(whole, "运行超时"));
  EXPECT_FALSE(has(whole, "<svg"));
  EXPECT_TRUE(has(whole, "</html>"));
}

// A stand-in for the data: a few addresses with their places.
std::optional<data::LocationView> fakeData(const Address16& a) {
  static const std::map<Address16, data::LocationView> known = {
      {*parseAddress("202.97.12.1"), {"中国", "上海", "上海市", "电信", 4134, "CHINANET-BACKBONE"}},
      {*parseAddress("202.97.12.5"), {"中国", "上海", "上海市", "电信", 4134, "CHINANET-BACKBONE"}},
      {*parseAddress("4.68.1.1"), {"美国", "", "", "Level3", 0, ""}},
      {*parseAddress("8.8.8.8"), {"美国", "", "", "<Google>", 15169, "GOOGLE"}},
  };
  const auto it = known.find(a);
  if (it == known.end()) return std::nullopt;
  return it->second;
}

TEST(ToolPages, TracerouteLocatesEachHopAndSumsUpTheRoute) {
  ToolPage page(request(tools::Tool::Traceroute, "8.8.8.8"), fakeData);
  const auto parts = run(page, {
                                   "traceroute to 8.8.8.8 (8.8.8.8), 30 hops max, 60 byte packets",
                                   " 1  10.18.1.1  0.412 ms",
                                   " 2  *",
                                   " 3  202.97.12.1  5.1 ms 202.97.12.5  5.3 ms",
                                   " 4  4.68.1.1  150.2 ms !H",
                                   " 5  203.0.113.9  151.0 ms",
                                   "traceroute: <b>odd</b>",
                                   " 6  8.8.8.8  152.4 ms",
                                   "    fe80::1%en0  0.5 ms",
                               });
  EXPECT_EQ(parts[1], "");
  EXPECT_EQ(parts[2],
            "<tr><td class=\"n\">1</td><td class=\"a\">10.18.1.1</td><td class=\"t\">0.412 ms</td>"
            "<td class=\"l\">内网</td></tr>\n");
  EXPECT_TRUE(has(parts[3], "<td class=\"a\">*</td>")) << parts[3];
  EXPECT_TRUE(has(parts[3], "无响应"));
  EXPECT_TRUE(has(parts[4], "202.97.12.1<br>202.97.12.5")) << parts[4];
  EXPECT_TRUE(has(parts[4], "中国 上海 上海市<small>电信 · AS4134 CHINANET-BACKBONE</small>")) << parts[4];
  EXPECT_TRUE(has(parts[5], "!H 主机不可达")) << parts[5];
  EXPECT_TRUE(has(parts[6], "未知")) << parts[6];
  EXPECT_TRUE(has(parts[7], "<code>traceroute: &lt;b&gt;odd&lt;/b&gt;</code>")) << parts[7];
  EXPECT_TRUE(has(parts[8], "&lt;Google&gt; · AS15169 GOOGLE")) << parts[8];
  // A macOS continuation line: more answers of hop 6, a link-local one.
  EXPECT_TRUE(has(parts[9], "<tr><td class=\"n\"></td><td class=\"a\">fe80::1%en0</td>")) << parts[9];
  EXPECT_TRUE(has(parts[9], "内网"));
  const std::string foot = parts.back();
  EXPECT_TRUE(has(foot, "共 6 跳，到达目标")) << foot;
  EXPECT_TRUE(has(foot, "中国 → 美国</dd>")) << foot;
  EXPECT_TRUE(has(foot, "电信 → Level3 → &lt;Google&gt;</dd>")) << foot;
}

TEST(ToolPages, ATracerouteThatStopsShortSaysSo) {
  ToolPage page(request(tools::Tool::Traceroute, "8.8.8.8"), fakeData);
  const std::string whole = join(run(page, {" 1  10.18.1.1  0.4 ms", " 2  *", " 3  *"}, RunEnd::TimedOut));
  EXPECT_TRUE(has(whole, "共 3 跳，<span class=\"bad\">未到达目标")) << whole;
  EXPECT_TRUE(has(whole, "运行超时"));
}

TEST(IndexPages, TheAnswerItsButtonsOrAClearLine) {
  VersionInfo info;
  info.sources.push_back({"ip2region", "2.3.0", "Apache-2.0", "", "2026-06-01"});

  IndexAnswer empty;
  std::string page = IndexPage(info, empty);
  EXPECT_TRUE(has(page, "autofocus"));
  EXPECT_FALSE(has(page, "<dl>"));
  EXPECT_FALSE(has(page, "/ping"));
  EXPECT_TRUE(has(page, "ip2region"));  // the sources, folded away at the foot

  IndexAnswer found;
  found.text = found.address = "2001:db8::1";
  found.ipv6 = true;
  found.location = data::Location{"中国", "浙江省", "杭州市", "阿里云", 37963, "Hangzhou <Alibaba>"};
  page = IndexPage(info, found);
  for (const char* want : {"<dd>中国</dd>", "<dd>浙江省</dd>", "<dd>杭州市</dd>", "<dd>阿里云</dd>",
                           "<dd>AS37963 Hangzhou &lt;Alibaba&gt;</dd>", "<dt>内网地址</dt><dd>否</dd>",
                           "href=\"/ping_ipv6/2001:db8::1\"", "href=\"/tcping_ipv6/2001:db8::1\"",
                           "href=\"/traceroute_ipv6/2001:db8::1\">Trace", "href=\"/api/ip/2001:db8::1\""}) {
    EXPECT_TRUE(has(page, want)) << want;
  }

  page = IndexPage(info, found, "k_3-x");
  EXPECT_TRUE(has(page, "href=\"/ping_ipv6/2001:db8::1?key=k_3-x\""));
  EXPECT_TRUE(has(page, "href=\"/traceroute_ipv6/2001:db8::1?key=k_3-x\""));
  EXPECT_TRUE(has(page, "href=\"/api/ip/2001:db8::1\""));  // the key only where it is needed

  IndexAnswer privateOne;
  privateOne.text = privateOne.address = "10.0.0.1";
  privateOne.isPrivate = true;
  privateOne.location = data::Location{"", "", "内网IP", "内网IP", 0, ""};
  page = IndexPage(info, privateOne);
  EXPECT_TRUE(has(page, "<dt>内网地址</dt><dd>是</dd>"));
  EXPECT_TRUE(has(page, "href=\"/ping/10.0.0.1\""));
  EXPECT_FALSE(has(page, "<dt>AS</dt>"));  // no AS data: no AS line

  IndexAnswer unknown;
  unknown.text = unknown.address = "192.0.2.1";
  page = IndexPage(info, unknown);
  EXPECT_TRUE(has(page, "数据中没有这个地址"));

  IndexAnswer text;
  text.text = "<img src=x>";
  page = IndexPage(info, text);
  EXPECT_TRUE(has(page, "“&lt;img src=x&gt;”不是IP地址")) << page;
  EXPECT_TRUE(has(page, "value=\"&lt;img src=x&gt;\""));
  EXPECT_FALSE(has(page, "<img"));
}

TEST(Routes, AddressListsOfUpToAHundred) {
  struct Case {
    std::string target;
    RouteKind kind;
    std::vector<bool> items;  // which items are addresses
  } cases[] = {
      {"/api/ips?list=8.8.8.8,::1,x", RouteKind::LookupList, {true, true, false}},
      {"/api/ips?list=8.8.8.8%2C%3A%3A1", RouteKind::LookupList, {true, true}},
      {"/api/ips?list=8.8.8.8,%20::1%20,", RouteKind::LookupList, {true, true, false}},
      {"/api/ips?list=,,", RouteKind::LookupList, {false, false, false}},
      {"/api/ips?list=", RouteKind::LookupList, {}},
      {"/api/ips?list=1.1.1.1&list=2.2.2.2", RouteKind::LookupList, {true}},
      {"/api/ips?list=08.8.8.8,-c", RouteKind::LookupList, {false, false}},
      {"/api/ips", RouteKind::BadRequest, {}},
      {"/api/ips?list=%zz", RouteKind::BadRequest, {}},
      {"/api/ips/?list=1.1.1.1", RouteKind::NotFound, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const Route r = Resolve("GET", c.target);
    EXPECT_EQ(r.kind, c.kind);
    ASSERT_EQ(r.list.size(), c.items.size());
    for (std::size_t i = 0; i < c.items.size(); ++i) EXPECT_EQ(r.list[i].has_value(), c.items[i]) << i;
    if (r.kind == RouteKind::LookupList) {
      EXPECT_EQ(r.logPath, "/api/ips?list=<addresses>");
    }
  }
  std::string hundred = "/api/ips?list=1.1.1.1";
  for (int i = 1; i < 100; ++i) hundred += ",1.1.1.1";
  EXPECT_EQ(Resolve("GET", hundred).kind, RouteKind::LookupList);
  EXPECT_EQ(Resolve("GET", hundred).list.size(), 100u);
  const Route over = Resolve("GET", hundred + ",1.1.1.1");
  EXPECT_EQ(over.kind, RouteKind::BadRequest);
  EXPECT_TRUE(over.list.empty());
}

}  // namespace
}  // namespace service::http
