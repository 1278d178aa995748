// SPDX-License-Identifier: Apache-2.0
// The tool pages built from real tool output, line by line as the server
// feeds them.
#include <gtest/gtest.h>

#include <map>

#include "service/http/tool_page.h"
#include "service/tools/mtr.h"

namespace service::http {
namespace {

using pelkora::Address16;
using pelkora::ParseAddress;

bool has(const std::string& page, const std::string& text) { return page.find(text) != std::string::npos; }

// The search resumes one character past each hit, so overlapping matches would count separately;
// the markers counted in these tests cannot overlap themselves.
std::size_t count(const std::string& page, const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = page.find(text); at != std::string::npos; at = page.find(text, at + 1)) ++n;
  return n;
}

// Feeds the lines one at a time, as the server does; returns every part.
std::vector<std::string> run(ToolPage& page, const std::vector<std::string>& lines, RunEnd end = RunEnd::Finished) {
  // The index rule that the tests lean on: parts[0] is the head, parts[i] is what the page
  // answered to the i-th line counted from 1, and the last part is the foot. Two lines thus give
  // four parts. Head is called before any Line, and Foot once after them all.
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

// The family is not worked out from the address: a caller passing an IPv6 literal must also pass
// true for ipv6. Whatever is not set here keeps the request's defaults, and tests that need a
// port, probes or rounds set them on the result.
tools::ToolRequest request(tools::Tool tool, const char* address, bool ipv6 = false) {
  tools::ToolRequest r;
  r.tool = tool;
  r.address = address;
  r.ipv6 = ipv6;
  return r;
}

// A stand-in for the data: a few addresses with their places.
std::optional<data::LocationView> fakeData(const Address16& a) {
  static const std::map<Address16, data::LocationView> known = {
      {*ParseAddress("202.97.12.1"), {"中国", "上海", "上海市", "电信", 4134, "CHINANET-BACKBONE"}},
      {*ParseAddress("202.97.12.5"), {"中国", "上海", "上海市", "电信", 4134, "CHINANET-BACKBONE"}},
      {*ParseAddress("4.68.1.1"), {"美国", "", "", "Level3", 0, ""}},
      {*ParseAddress("8.8.8.8"), {"美国", "", "", "<Google>", 15169, "GOOGLE"}},
  };
  const auto it = known.find(a);
  if (it == known.end()) return std::nullopt;
  return it->second;
}

TEST(ToolPages, PingRowsStreamWithLossesMarkedAndTheToolsSummary) {
  // With nullptr in place of a lookup function the page has to do without places altogether, which
  // a ping table does not need.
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
  // The tool's "no answer yet" is enough to show echo 2 as lost at once, without waiting for a
  // later reply.
  EXPECT_TRUE(has(parts[3], "<tr class=\"lost\"><td class=\"n\">2</td>")) << parts[3];
  // One line of input gives two rows here: the sequence jumps from 2 to 4, so the page first fills
  // in 3 as lost and then adds 4.
  EXPECT_TRUE(has(parts[4], "<tr class=\"lost\"><td class=\"n\">3</td>")) << parts[4];
  EXPECT_TRUE(has(parts[4], "<td class=\"n\">4</td><td class=\"t\">153.0 ms</td>")) << parts[4];
  // The second reply for sequence 4 gets a row marked as a duplicate, but it must not raise the
  // received count, which stays at 2 below.
  EXPECT_TRUE(has(parts[5], "重复")) << parts[5];
  // The tool speaking for itself: read, shown as what it is, escaped.
  EXPECT_EQ(parts[6],
            "<tr class=\"err\"><td class=\"n\"></td><td class=\"t\">提示</td><td class=\"bar\"><span>ping: "
            "&lt;script&gt;alert(1)&lt;/script&gt;</span></td></tr>\n");
  EXPECT_EQ(parts[7], "");
  const std::string foot = parts.back();
  // The rows stop at sequence 4, while the summary says 5 were sent, so the foot has to add the
  // missing row before it closes the table.
  EXPECT_TRUE(has(foot, "<tr class=\"lost\"><td class=\"n\">5</td>")) << foot;
  EXPECT_TRUE(has(foot, "<b>5</b><span>发送</span>")) << foot;
  EXPECT_TRUE(has(foot, "<b>2</b><span>收到</span>"));
  // Three of the five echoes, 2, 3 and 5, have no reply: 3 / 5 = 60%.
  EXPECT_TRUE(has(foot, "<b>60%</b><span>丢失</span>"));
  // Reckoned from the rows' own times, not from ping's finer rtt line.
  EXPECT_TRUE(has(foot, "<b>76.52 ms</b><span>平均</span>")) << foot;
  // The two answers are 0.045 and 153.0 ms: their mean is 76.5225 and each lies 76.4775 from it,
  // shown as 76.52 and 76.48. The duplicate's 160 ms is left out; with it the mean would be about
  // 104.3.
  EXPECT_TRUE(has(foot, "<b>76.48 ms</b><span>抖动 mdev</span>"));
  // The chart: two answers joined by a line, three crosses.
  EXPECT_TRUE(has(foot, "<svg class=\"chart\"")) << foot;
  // Circles stand for echoes 1 and 4, crosses for 2, 3 and 5. The duplicate draws no circle of its
  // own.
  EXPECT_EQ(count(foot, "<circle"), 2u);
  EXPECT_EQ(count(foot, "✕"), 3u);
  EXPECT_TRUE(has(foot, "运行结束"));
  const std::string whole = join(parts);
  EXPECT_FALSE(has(whole, "<script"));
  EXPECT_EQ(count(whole, "<tr class=\"ok\">"), 3u);  // 1, 4 and the duplicate
}

// A router that cannot deliver: iputils says so per echo, with -O after
// its "no answer yet" for the same echo, which the page has shown by then.
// Each echo's row comes to say what the network said, naming the router;
// the summary and the text count them lost and keep the reason.
TEST(ToolPages, PingShowsWhatTheNetworkSaid) {
  ToolPageOptions options;
  options.host = "probe-sh";
  ToolPage page(request(tools::Tool::Ping, "67.215.1.1"), fakeData, options);
  const auto parts = run(page, {
                                   "PING 67.215.1.1 (67.215.1.1) 56(84) bytes of data.",
                                   "no answer yet for icmp_seq=1",
                                   "no answer yet for icmp_seq=2",
                                   "From 4.69.1.1 icmp_seq=1 Destination Host Unreachable",
                                   "From 4.69.1.1 icmp_seq=2 Destination Host Unreachable",
                                   "From 4.69.1.1 icmp_seq=3 Destination Host Unreachable",
                                   "no answer yet for icmp_seq=3",
                                   "",
                                   "--- 67.215.1.1 ping statistics ---",
                                   "4 packets transmitted, 0 received, +3 errors, 100% packet loss, time 3059ms",
                                   "pipe 4",
                               });
  // The end of the row that all three failed echoes share: the kind of failure takes the place of
  // the time, and the router with its message takes the place of the bar.
  const std::string unreachable =
      "<td class=\"t\">不可达</td><td class=\"bar\"><span>来自 4.69.1.1：主机不可达</span></td></tr>\n";
  // Echo 1 can only be shown as lost at this point, since the router's message about it comes two
  // lines later.
  EXPECT_TRUE(has(parts[2], "<tr class=\"lost\"><td class=\"n\">1</td>")) << parts[2];
  // Echo 1's error: a new snapshot of the whole table, its row changed.
  EXPECT_EQ(count(parts[4], "<section class=\"snap\"><i class=\"end\"></i>"), 1u) << parts[4];
  EXPECT_TRUE(has(parts[4], "<tr class=\"err\"><td class=\"n\">1</td>" + unreachable)) << parts[4];
  // The redrawn table must keep the rows it has no news of: echo 2 is still plainly lost here and
  // changes only with the next line.
  EXPECT_TRUE(has(parts[4], "<tr class=\"lost\"><td class=\"n\">2</td>")) << parts[4];
  EXPECT_TRUE(has(parts[5], "<tr class=\"err\"><td class=\"n\">2</td>" + unreachable)) << parts[5];
  // Echo 3's error comes first: a row of its own; its "no answer yet" adds nothing.
  EXPECT_EQ(parts[6], "<tr class=\"err\"><td class=\"n\">3</td>" + unreachable);
  // Covers the late "no answer yet" for echo 3, the blank line, the statistics and "pipe 4". The
  // bound i + 1 keeps the foot out, which is never empty.
  for (std::size_t i = 7; i + 1 < parts.size(); ++i) EXPECT_EQ(parts[i], "") << i;  // pipe 4 too
  const std::string foot = parts.back();
  // Four were sent but nothing was ever said about echo 4, so it appears only in the foot, as lost
  // without a reason.
  EXPECT_TRUE(has(foot, "<tr class=\"lost\"><td class=\"n\">4</td>")) << foot;
  EXPECT_TRUE(has(foot, "<b>4</b><span>发送</span>"));
  EXPECT_TRUE(has(foot, "<b>0</b><span>收到</span>"));
  EXPECT_TRUE(has(foot, "<b>100%</b><span>丢失</span>"));
  const std::string text = page.Text(RunEnd::Finished);
  EXPECT_TRUE(has(text, "  1.|-- 67.215.1.1           100.0%     4")) << text;
  // Equal reasons are gathered into one line with their number, here echoes 1 to 3. Echo 4 has no
  // reason from the network and is listed as unanswered, without a count because it is a single
  // case.
  EXPECT_TRUE(has(text, "        来自 4.69.1.1：主机不可达 (3 次)\n        无回应\n")) << text;
  EXPECT_FALSE(has(join(parts), "pipe"));
}

// A ping that cannot send says why, on the page and in the text, and the
// text claims no loss for echoes that never went out.
TEST(ToolPages, PingThatCannotSendSaysWhy) {
  ToolPage page(request(tools::Tool::Ping, "192.0.2.7"), nullptr);
  const auto parts = run(page, {"ping: connect: Network is unreachable"});
  // The message belongs to no echo, so the number cell stays empty. The plain explanation comes
  // first and the tool's own words follow in brackets.
  EXPECT_EQ(parts[1],
            "<tr class=\"err\"><td class=\"n\"></td><td class=\"t\">提示</td><td class=\"bar\"><span>网络不可达 "
            "(ping: connect: Network is unreachable)</span></td></tr>\n");
  const std::string text = page.Text(RunEnd::Finished);
  // With 0 sent there is no loss rate to work out, so the column holds "--" rather than 0.0% or
  // 100.0%, and so do the time columns.
  EXPECT_TRUE(has(text, "  1.|-- 192.0.2.7                --     0     --    --    --    --    --\n")) << text;
  EXPECT_TRUE(has(text, "        网络不可达 (ping: connect: Network is unreachable)\n")) << text;
}

// A reply later than ping's "no answer yet" turns the lost row into an
// answer; rows, summary and text agree on the times the rows show.
TEST(ToolPages, PingRowsSummaryAndTextShareTheirFigures) {
  ToolPage page(request(tools::Tool::Ping, "192.0.2.7"), nullptr);
  const auto parts = run(page, {
                                   "64 bytes from 192.0.2.7: icmp_seq=1 ttl=64 time=12.3 ms",
                                   "no answer yet for icmp_seq=2",
                                   "64 bytes from 192.0.2.7: icmp_seq=2 ttl=64 time=1503 ms",
                                   "64 bytes from 192.0.2.7: icmp_seq=3 ttl=64 time=10.1 ms",
                                   "3 packets transmitted, 3 received, 0% packet loss, time 2003ms",
                                   "rtt min/avg/max/mdev = 10.093/508.481/1503.007/703.311 ms",
                               });
  // The reply for echo 2 comes after its row was already shown as lost. The part that answers this
  // line must carry the new row and no lost row at all, as echo 2 was the only one.
  EXPECT_TRUE(has(parts[3], "<td class=\"n\">2</td><td class=\"t\">1503.0 ms</td>")) << parts[3];
  EXPECT_FALSE(has(parts[3], "class=\"lost\"")) << parts[3];
  const std::string foot = parts.back();
  // The rows show 12.3, 1503 and 10.1 ms. Their mean is 1525.4 / 3 = 508.47 and their deviation
  // about 703.24, hence 703.2, where ping's own line would give 703.3. The minimum is 10.10 for
  // the same reason, not the 10.09 that 10.093 would round to. No echo counts as lost once the
  // late reply is in.
  for (const char* item : {"<b>3</b><span>收到</span>", "<b>0%</b><span>丢失</span>",
                           "<b>10.10 ms</b><span>最小</span>", "<b>508.5 ms</b><span>平均</span>",
                           "<b>1503.0 ms</b><span>最大</span>", "<b>703.2 ms</b><span>抖动 mdev</span>"}) {
    EXPECT_TRUE(has(foot, item)) << item << "\n" << foot;
  }
  // The same figures in the report's columns: last, average, best, worst, deviation. The last is
  // echo 3's 10.1, and a value of 1000 or more drops its decimal to fit the column.
  EXPECT_TRUE(has(page.Text(RunEnd::Finished), "   0.0%     3   10.1 508.5  10.1  1503 703.2\n"))
      << page.Text(RunEnd::Finished);
}

TEST(ToolPages, BarsShareOneLogScale) {
  // The scale runs over six powers of ten, from 0.01 ms to 10000 ms, so 1 ms lies two sixths along
  // and 100 ms four sixths. Zero has no logarithm; it and anything that small get the floor of 1
  // percent, so that a bar can still be seen.
  EXPECT_DOUBLE_EQ(ToolPage::BarPercent(0), 1.0);
  EXPECT_DOUBLE_EQ(ToolPage::BarPercent(0.01), 1.0);
  EXPECT_NEAR(ToolPage::BarPercent(1), 100.0 / 3, 1e-9);
  EXPECT_NEAR(ToolPage::BarPercent(100), 200.0 / 3, 1e-9);
  EXPECT_DOUBLE_EQ(ToolPage::BarPercent(10000), 100.0);
  // Times past the top of the scale stop at a full bar instead of running out of the cell.
  EXPECT_DOUBLE_EQ(ToolPage::BarPercent(1e9), 100.0);
  // The reason for a logarithmic scale: even times far below a millisecond stay apart, here at
  // about 11.7 and 13.0 percent.
  EXPECT_LT(ToolPage::BarPercent(0.05), ToolPage::BarPercent(0.06));
}

TEST(ToolPages, TcpingSumsUpItself) {
  auto r = request(tools::Tool::Tcping, "127.0.0.1");
  // The port is not part of the address; it travels in the options and must show up on the page
  // from there.
  r.options.port = 8080;
  ToolPage page(r, nullptr);
  const std::string whole = join(run(page, {
                                               "连接 127.0.0.1:8080 成功 时间=1.000 ms",
                                               "连接 127.0.0.1:8080 超时 (2000 ms)",
                                               "连接 127.0.0.1:8080 失败: 连接被<拒绝>",
                                               "连接 127.0.0.1:8080 成功 时间=3.000 ms",
                                               "--- 127.0.0.1:8080 共 4 次, 成功 2 次, 失败 2 次",
                                           }));
  EXPECT_TRUE(has(whole, "端口 8080"));
  // These lines carry no sequence number, so the page numbers the attempts in the order they come.
  // The timeout is number 2 and is styled as lost; the refusal is number 3 and is styled as an
  // error with its reason.
  EXPECT_TRUE(has(whole, "<tr class=\"lost\"><td class=\"n\">2</td>")) << whole;
  EXPECT_TRUE(has(whole,
                  "<tr class=\"err\"><td class=\"n\">3</td><td class=\"t\">出错</td>"
                  "<td class=\"bar\"><span>连接被&lt;拒绝&gt;</span>"))
      << whole;
  // A timeout and a refusal both count as lost, so 2 of 4 is 50%. The two successes at 1.000 and
  // 3.000 ms give a mean of 2.000 and a deviation of 1.000.
  for (const char* item : {"<b>4</b><span>发送</span>", "<b>2</b><span>收到</span>", "<b>50%</b><span>丢失</span>",
                           "<b>1.000 ms</b><span>最小</span>", "<b>2.000 ms</b><span>平均</span>",
                           "<b>3.000 ms</b><span>最大</span>", "<b>1.000 ms</b><span>抖动 mdev</span>"}) {
    EXPECT_TRUE(has(whole, item)) << item;
  }
  EXPECT_FALSE(has(whole, "共 4 次"));  // the tool's own summary gives way to the page's
  // The reasons stay in the text to paste.
  const std::string text = page.Text(RunEnd::Finished);
  EXPECT_TRUE(has(text, "  1.|-- 127.0.0.1             50.0%     4    3.0   2.0   1.0   3.0   1.0\n")) << text;
  // Plain text must not be escaped: the reason keeps its brackets here, while the table above
  // shows them as entities.
  EXPECT_TRUE(has(text, "\n        超时\n        连接被<拒绝>\n")) << text;
}

TEST(ToolPages, AnEndBeforeAnyAnswerStillClosesThePage) {
  ToolPage page(request(tools::Tool::Ping, "::1", true), nullptr);
  // With no lines there are just two parts, the head and the foot, so whatever the head opened has
  // to be closed by the foot alone.
  const std::string whole = join(run(page, {}, RunEnd::TimedOut));
  EXPECT_TRUE(has(whole, "</tbody></table>"));
  EXPECT_TRUE(has(whole, "运行超时"));
  // Without a single answer there is nothing to plot, and the chart is left out rather than drawn
  // empty.
  EXPECT_FALSE(has(whole, "<svg"));
  EXPECT_TRUE(has(whole, "</html>"));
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
  // The tool's opening line describes the run and is no hop, so it is read without adding anything
  // to the page.
  EXPECT_EQ(parts[1], "");
  EXPECT_EQ(parts[2],
            "<tr><td class=\"n\">1</td><td class=\"a\">10.18.1.1</td><td class=\"t\">0.412 ms</td>"
            "<td class=\"l\">内网</td></tr>\n");
  EXPECT_TRUE(has(parts[3], "<td class=\"a\">*</td>")) << parts[3];
  EXPECT_TRUE(has(parts[3], "无响应"));
  // Two routers answered for the same hop. They share one row, with the addresses stacked in one
  // cell, so the hop count stays right.
  EXPECT_TRUE(has(parts[4], "202.97.12.1<br>202.97.12.5")) << parts[4];
  EXPECT_TRUE(has(parts[4], "中国 上海 上海市<small>电信 · AS4134 CHINANET-BACKBONE</small>")) << parts[4];
  // The tool's short mark is kept and its meaning put beside it.
  EXPECT_TRUE(has(parts[5], "!H 主机不可达")) << parts[5];
  // The address is public but has no entry in the data, which has to be told apart from a private
  // address and from a silent hop.
  EXPECT_TRUE(has(parts[6], "未知")) << parts[6];
  // A line that is not a hop is passed on as the tool wrote it, escaped, and the hops after it are
  // still read.
  EXPECT_TRUE(has(parts[7], "<code>traceroute: &lt;b&gt;odd&lt;/b&gt;</code>")) << parts[7];
  EXPECT_TRUE(has(parts[8], "&lt;Google&gt; · AS15169 GOOGLE")) << parts[8];
  // A macOS continuation line: more answers of hop 6, a link-local one.
  EXPECT_TRUE(has(parts[9], "<tr><td class=\"n\"></td><td class=\"a\">fe80::1%en0</td>")) << parts[9];
  EXPECT_TRUE(has(parts[9], "内网"));
  const std::string foot = parts.back();
  // Neither the odd line nor the continuation line counts as a hop. The target is reached because
  // hop 6 answered from the address asked for.
  EXPECT_TRUE(has(foot, "共 6 跳，到达目标")) << foot;
  // Hops without a known place are passed over and repeats in a row are merged: hops 3, 4 and 6
  // give two countries, since 4 and 6 are in the same one.
  EXPECT_TRUE(has(foot, "中国 → 美国</dd>")) << foot;
  EXPECT_TRUE(has(foot, "电信 → Level3 → &lt;Google&gt;</dd>")) << foot;
  // The backbone each hop rides, and the route's class and border.
  EXPECT_TRUE(has(parts[4], "</small><span class=\"bb\" title=\"AS4134 202.97.0.0/17\">电信 163</span>")) << parts[4];
  EXPECT_FALSE(has(parts[5], "class=\"bb\"")) << parts[5];
  EXPECT_TRUE(has(foot, "<dt>线路</dt><dd class=\"cls\">163</dd>")) << foot;
  // The border lies where the country changes between located hops. The increase is 150.2 - 5.1 =
  // 145.1 ms, so hop 3 counts with its 5.1, not with its 5.3 or the mean.
  EXPECT_TRUE(has(foot, "<dt>出境</dt><dd>第 3 跳 → 第 4 跳，延迟增加 145.1 ms</dd>")) << foot;
  EXPECT_TRUE(has(foot, "<a href=\"/mtr/8.8.8.8\">MTR 8.8.8.8</a>")) << foot;
  // The head offers the link as well, so it can be followed while the trace is still running.
  EXPECT_TRUE(has(parts[0], "<a href=\"/mtr/8.8.8.8\">MTR 8.8.8.8</a>")) << parts[0];
  // The result to paste, last on the page.
  const std::size_t pre = foot.find("<pre class=\"txt\">工具: Traceroute\n目标: 8.8.8.8\n时间: ");
  // This has to stop the test: npos is the largest value of its type, so a missing block would
  // pass the order check that follows.
  ASSERT_NE(pre, std::string::npos) << foot;
  EXPECT_GT(pre, foot.find("运行结束"));
  const std::string text = page.Text(RunEnd::Finished);
  // Each row is checked with the lines under it. Hop 3 has 5.1 and 5.3 ms, so last is 5.3 and the
  // average 5.2. Hop 6 also counts the continuation line, so 152.4 and 0.5 average 76.5. Its
  // deviation of 107.4 is 151.9 divided by the root of 2, the sample deviation (n - 1), unlike
  // ping's mdev, which divides by n. A silent hop shows "--" for its loss.
  for (const char* row :
       {"  1.|-- 10.18.1.1              0.0%     1    0.4   0.4   0.4   0.4   0.0\n        内网\n",
        "  2.|-- ???                      --     1     --    --    --    --    --\n        (无响应)\n",
        "  3.|-- 202.97.12.1            0.0%     2    5.3   5.2   5.1   5.3   0.1\n    |-- 202.97.12.5\n"
        "        中国 上海 上海市 · 电信 · AS4134 CHINANET-BACKBONE · 电信 163\n",
        "  4.|-- 4.68.1.1               0.0%     1  150.2 150.2 150.2 150.2   0.0\n        美国 · Level3\n"
        "        !H 主机不可达\n",
        "  6.|-- 8.8.8.8                0.0%     2    0.5  76.5   0.5 152.4 107.4\n    |-- fe80::1%en0\n"
        "        美国 · <Google>",
        "线路: 163\n"}) {
    EXPECT_TRUE(has(text, row)) << row << "\n" << text;
  }
}

TEST(ToolPages, FormatTextIsThePlainResultAlone) {
  ToolPageOptions options;
  options.plainText = true;
  options.host = "probe-sh";
  // The result is compared as a whole, so the clock must be fixed: this many seconds after 1970 is
  // 2027-01-01T02:04:05Z, the time expected below.
  options.start = std::chrono::system_clock::from_time_t(1798769045);
  ToolPage trace(request(tools::Tool::Traceroute, "8.8.8.8"), fakeData, options);
  EXPECT_EQ(trace.ContentType(), "text/plain; charset=utf-8");
  const auto parts = run(trace, {" 1  202.97.12.1  5.1 ms", " 2  8.8.8.8  152.4 ms"});
  // In plain text nothing is streamed: the head and the lines return empty strings, and the foot
  // returns the whole result at once.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) EXPECT_EQ(parts[i], "") << i;
  // The complete layout, to the byte. The border line follows from the two hops: 152.4 - 5.1 =
  // 147.3 ms. A run that finished normally has no line saying how it ended.
  EXPECT_EQ(parts.back(),
            "工具: Traceroute\n目标: 8.8.8.8\n时间: 2027-01-01T02:04:05Z\n"
            "HOST: probe-sh                Loss%   Snt   Last   Avg  Best  Wrst StDev\n"
            "  1.|-- 202.97.12.1            0.0%     1    5.1   5.1   5.1   5.1   0.0\n"
            "        中国 上海 上海市 · 电信 · AS4134 CHINANET-BACKBONE · 电信 163\n"
            "  2.|-- 8.8.8.8                0.0%     1  152.4 152.4 152.4 152.4   0.0\n"
            "        美国 · <Google> · AS15169 GOOGLE\n"
            "线路: 163\n出境: 第 1 跳 → 第 2 跳, 延迟增加 147.3 ms\n参数: UDP，每跳 1 个探测\n");

  ToolPage ping(request(tools::Tool::Ping, "8.8.8.8"), fakeData, options);
  // The run is cut off before ping prints a summary, so the number sent comes from the highest
  // sequence, 3. Echo 2 is the gap, which makes 33.3% lost. The replies at 10 and 20 ms average
  // 15.0 with a deviation of 5.0; dividing by n - 1 would give 7.1.
  const std::string text =
      join(run(ping,
               {"PING 8.8.8.8 (8.8.8.8) 56(84) bytes of data.", "64 bytes from 8.8.8.8: icmp_seq=1 ttl=57 time=10.0 ms",
                "64 bytes from 8.8.8.8: icmp_seq=3 ttl=57 time=20.0 ms"},
               RunEnd::TimedOut));
  EXPECT_TRUE(has(text, "工具: Ping\n目标: 8.8.8.8\n")) << text;
  // Ping's row: the summary's own figures, mdev as StDev.
  EXPECT_TRUE(has(text, "  1.|-- 8.8.8.8               33.3%     3   20.0  15.0  10.0  20.0   5.0\n        美国"))
      << text;
  EXPECT_TRUE(has(text, "        无回应\n")) << text;
  // Unlike a finished run, one that was stopped says so in the text, because the figures above it
  // are incomplete.
  EXPECT_TRUE(has(text, "结束: 运行超时，已停止。\n")) << text;
}

TEST(ToolPages, MtrGrowsBySnapshotsAndEndsWithItsText) {
  tools::ToolRequest r = request(tools::Tool::Mtr, "8.8.8.8");
  r.options.rounds = 2;
  ToolPageOptions options;
  options.key = "k_3-x";
  ToolPage page(r, fakeData, options);
  std::vector<std::string> lines;
  for (int round = 1; round <= 2; ++round) {
    // The markers come from the functions of the mtr module, so this test does not repeat their
    // wording. Each round is five lines: the start, three hops and the end, which puts the round
    // ends at parts 5 and 10.
    lines.push_back(tools::MtrRoundStartLine(round, 2));
    lines.insert(lines.end(), {" 1  202.97.12.1  5.1 ms", " 2  *", " 3  8.8.8.8  152.4 ms"});
    lines.push_back(tools::MtrRoundEndLine(round));
  }
  const auto parts = run(page, lines);
  EXPECT_TRUE(has(parts[0], "<h1>MTR 8.8.8.8</h1>")) << parts[0];
  // The head already holds a first snapshot, and each round end adds another whole table instead
  // of changing rows in place.
  EXPECT_EQ(count(parts[0], "<section class=\"snap\">"), 1u);
  EXPECT_EQ(count(parts[5], "<section class=\"snap\">"), 1u) << parts[5];  // round 1 ends
  EXPECT_EQ(count(parts[10], "<section class=\"snap\">"), 1u) << parts[10];
  const std::string whole = join(parts);
  EXPECT_EQ(count(whole, "<table"), 3u);
  // Every snapshot is closed with the end marker before the next begins: one from the head and two
  // from the rounds. The foot adds no table.
  EXPECT_EQ(count(whole, "<i class=\"end\"></i></section>"), 3u);
  EXPECT_TRUE(has(parts.back(), "共 3 跳，2 轮，到达目标。")) << parts.back();
  EXPECT_TRUE(has(parts.back(), "运行结束")) << parts.back();
  EXPECT_TRUE(has(parts.back(), "<pre class=\"txt\">工具: MTR\n目标: 8.8.8.8\n")) << parts.back();
  // Counts add up over the rounds: hop 2 was silent in both, so it stands at 2 probes sent.
  EXPECT_TRUE(has(whole, "<td class=\"loss\">无响应</td><td>2</td>")) << whole;
  EXPECT_FALSE(has(whole, "<script"));
}

TEST(ToolPages, LinksToMtrCarryThePersonalKey) {
  ToolPageOptions options;
  options.key = "k_3-x";
  ToolPage page(request(tools::Tool::Traceroute, "2001:db8::1", true), fakeData, options);
  // The IPv6 request selects its own path, and the address keeps its colons. The options are at
  // their defaults, so the key is the whole query.
  EXPECT_TRUE(has(join(run(page, {})), "<a href=\"/mtr_ipv6/2001:db8::1?key=k_3-x\">MTR 2001:db8::1</a>"));
}

TEST(ToolPages, ATracerouteThatStopsShortSaysSo) {
  ToolPage page(request(tools::Tool::Traceroute, "8.8.8.8"), fakeData);
  const std::string whole = join(run(page, {" 1  10.18.1.1  0.4 ms", " 2  *", " 3  *"}, RunEnd::TimedOut));
  // Silent hops at the end still count toward the 3, but the target itself never answered, so the
  // summary must not read as a route that was completed.
  EXPECT_TRUE(has(whole, "共 3 跳，<span class=\"bad\">未到达目标")) << whole;
  EXPECT_TRUE(has(whole, "运行超时"));
}

// A route that never leaves this machine has no countries or operators to
// name: the summary says where it stayed.
TEST(ToolPages, ALoopbackRouteStaysOnThisMachine) {
  // Both families are tried; a leading colon is enough to tell the IPv6 literal from the IPv4 one
  // here.
  for (const char* target : {"127.0.0.1", "::1"}) {
    ToolPage page(request(tools::Tool::Traceroute, target, target[0] == ':'), fakeData);
    const std::string whole = join(run(page, {std::string(" 1  ") + target + "  0.05 ms"}));
    EXPECT_TRUE(has(whole, "只在本机内：这是环回地址")) << whole;
    EXPECT_FALSE(has(whole, "途经国家和地区"));
  }
}

// Traceroute refusing ICMP or TCP for want of privilege: its words, and what
// they mean, on the traceroute page and on MTR's.
TEST(ToolPages, AProtocolTheToolMayNotUseIsExplained) {
  const std::string line = "You do not have enough privileges to use this traceroute method.";
  ToolPage trace(request(tools::Tool::Traceroute, "192.0.2.1"), fakeData);
  std::string whole = join(run(trace, {line}));
  // The tool's own line stays visible, and the explanation follows it after a line break.
  EXPECT_TRUE(has(whole, "<code>" + line + "</code><br><span class=\"bad\">本机不允许这个服务用这种协议探测")) << whole;
  ToolPage mtr(request(tools::Tool::Mtr, "192.0.2.1"), fakeData);
  // The refusal arrives inside a round, between the start and end markers, and must not get lost
  // there. The second message is shown as it is, with the paragraph closing right after it.
  whole = join(
      run(mtr, {tools::MtrRoundStartLine(1, 10), line, "socket: Operation not permitted", tools::MtrRoundEndLine(1)}));
  EXPECT_TRUE(has(whole, "<code>" + line + "</code><br><span class=\"bad\">")) << whole;
  EXPECT_TRUE(has(whole, "<code>socket: Operation not permitted</code></p>")) << whole;
  // An ordinary hop line must give no note, or every hop would be explained as a refusal.
  EXPECT_TRUE(tools::ProbeRefusedNote(" 1  192.0.2.1  0.1 ms").empty());
}

// The form shows the values in force, within the bounds the page was given,
// and carries the key; the head and the text result say what was asked.
TEST(ToolPages, TheFormShowsTheOptionsInForce) {
  tools::ToolRequest req = request(tools::Tool::Traceroute, "192.0.2.1");
  req.options.protocol = tools::Protocol::Tcp;
  req.options.port = 443;
  req.options.probes = 3;
  ToolPageOptions options;
  options.key = "KEY";
  // The bounds set the limits of the form's inputs; the maximum of 3 probes checked below comes
  // from them.
  options.bounds = tools::kPublicBounds;
  ToolPage page(req, fakeData, options);
  const std::string whole = join(run(page, {" 1  192.0.2.1  1.0 ms  1.1 ms  1.2 ms"}));
  EXPECT_TRUE(has(whole, "<form class=\"opts\" method=\"get\" action=\"/traceroute/192.0.2.1\">")) << whole;
  EXPECT_TRUE(has(whole, "<option value=\"tcp\" selected>TCP</option>"));
  EXPECT_TRUE(has(whole, "name=\"port\" min=\"1\" max=\"65535\" step=\"1\" value=\"443\""));
  EXPECT_TRUE(has(whole, "name=\"probes\" min=\"1\" max=\"3\" step=\"1\" value=\"3\""));
  // A browser replaces the query of a GET form's address with the form's fields, so the key has to
  // be a field itself or it would be lost on sending.
  EXPECT_TRUE(has(whole, "<input type=\"hidden\" name=\"key\" value=\"KEY\">"));
  EXPECT_TRUE(has(whole, "每跳 3 个 TCP 端口 443 探测"));
  // The same options worded for the text result. The MTR link then carries them on, with rounds
  // and interval added from their defaults.
  EXPECT_TRUE(has(whole, "参数: TCP 端口 443，每跳 3 个探测"));
  // MTR of the same target probes the same way.
  EXPECT_TRUE(has(
      whole, "href=\"/mtr/192.0.2.1?protocol=tcp&amp;port=443&amp;probes=3&amp;rounds=10&amp;interval=1&amp;key=KEY\""))
      << whole;
}

TEST(ToolPages, TheHeadIsPaddedPastTheBuffersOfBrowsersAndProxies) {
  tools::ToolRequest req;
  req.tool = tools::Tool::Tcping;
  req.address = "127.0.0.1";
  req.options.port = 8080;
  // The head alone is enough, without feeding a line: it has to be on the screen before the tool
  // has written anything, and a short first chunk could be held back on the way.
  const std::string head = ToolPage(req, nullptr).Head();
  EXPECT_GT(head.size(), 2048u);  // past the buffers of browsers and proxies
  EXPECT_NE(head.find("8080"), std::string::npos);
}

}  // namespace
}  // namespace service::http
