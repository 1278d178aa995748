// SPDX-License-Identifier: Apache-2.0
// The real pelkora-service, with the bundled data, in the client namespace
// of a route lab (tests/support/route_lab.h; root only): what its pages and
// their text say of the routes there. Ping to an address the last router
// cannot reach tells so on each echo's row and in the text; the metro hop
// of AS4134 is not named 163 while the 202.97 hop is; an IPv6 route gets
// its border line.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "tests/service/http/service_process.h"
#include "tests/support/route_lab.h"

namespace service::testing {
namespace {

using namespace std::chrono_literals;
using pelkora::testing::LabTarget;
using pelkora::testing::RouteLab;
using pelkora::testing::RouteLabOptions;

bool has(const std::string& page, const std::string& text) { return page.find(text) != std::string::npos; }

std::size_t count(const std::string& page, const std::string& text) {
  std::size_t n = 0;
  for (std::size_t at = page.find(text); at != std::string::npos; at = page.find(text, at + 1)) ++n;
  return n;
}

// The route lab with the service in its client namespace.
struct Lab {
  std::unique_ptr<RouteLab> lab;
  std::unique_ptr<ServiceProcess> service;

  static std::unique_ptr<Lab> Make(LabTarget target) {
    auto l = std::make_unique<Lab>();
    RouteLabOptions options;
    options.target = target;
    auto made = RouteLab::Make(options);
    EXPECT_TRUE(made) << made.error().message();
    if (!made) return nullptr;
    l->lab = std::move(made).value();
    if (const auto e = l->lab->EnterClient()) {
      ADD_FAILURE() << e.message();
      return nullptr;
    }
    auto s = ServiceProcess::Start({"--listen", "127.0.0.1:0", "--policy", "public", "--report-host", "lab-probe",
                                    "--data", PELKORA_SERVICE_DATA});
    EXPECT_TRUE(s) << s.error().message();
    if (!s) return nullptr;
    l->service = std::move(s).value();
    return l;
  }

  // The whole page for `target`, read to its end.
  std::string Get(const std::string& target) const {
    auto c = RawClient::Connect(service->Port(), "");
    EXPECT_TRUE(c) << c.error().message();
    if (!c) return "";
    c.value()->Send("GET " + target + " HTTP/1.1\r\nHost: ip.example.org\r\nConnection: close\r\n\r\n");
    const std::string page = c.value()->ReadAll(60s);
    EXPECT_EQ(StatusOf(page), 200) << page;
    EXPECT_TRUE(c.value()->Ended()) << "not finished within a minute: " << page;
    return page;
  }
};

// The plain text between <pre class="txt"> and </pre>, unescaped as far as
// these pages need.
std::string textBlock(const std::string& page) {
  const std::string open = "<pre class=\"txt\">";
  const std::size_t from = page.find(open);
  if (from == std::string::npos) return "";
  std::string s = page.substr(from + open.size(), page.find("</pre>", from) - from - open.size());
  for (const auto& [escaped, plain] : {std::pair<std::string, std::string>{"&lt;", "<"},
                                       {"&gt;", ">"},
                                       {"&quot;", "\""},
                                       {"&#39;", "'"},
                                       {"&amp;", "&"}}) {
    for (std::size_t at = s.find(escaped); at != std::string::npos; at = s.find(escaped, at + plain.size())) {
      s.replace(at, escaped.size(), plain);
    }
  }
  return s;
}

// The lines of `text` from the one that starts with `start` up to the next
// row of the table (or the text's end).
std::string rowOf(const std::string& text, const std::string& start) {
  std::istringstream lines(text);
  std::string line, out;
  bool in = false;
  while (std::getline(lines, line)) {
    if (line.starts_with(start)) {
      in = true;
    } else if (in && (!line.starts_with(' ') || line.substr(3, 5) == ".|-- ")) {
      break;
    }
    if (in) out += line + "\n";
  }
  return out;
}

// The HTML row (<tr>...</tr>) that holds `address`.
std::string htmlRowOf(const std::string& page, const std::string& address) {
  const std::size_t at = page.find(">" + address + "<");
  if (at == std::string::npos) return "";
  const std::size_t from = page.rfind("<tr", at);
  return page.substr(from, page.find("</tr>", at) - from);
}

TEST(RouteLabPages, PingToAnAddressTheLastRouterCannotReachSaysSoOnEachEcho) {
  const auto lab = Lab::Make(LabTarget::NoHost);
  ASSERT_TRUE(lab);
  struct Family {
    std::string path, router, reason;
  } families[] = {
      {"/ping/" + lab->lab->TargetV4(), lab->lab->Hop(4).v4, "主机不可达"},
      {"/ping_ipv6/" + lab->lab->TargetV6(), lab->lab->Hop(4).v6, "地址不可达"},
  };
  for (const auto& f : families) {
    SCOPED_TRACE(f.path);
    const std::string page = lab->Get(f.path);
    // The newest snapshot of the table holds every echo's row as it ended.
    const std::size_t last = page.rfind("<section class=\"snap\">");
    ASSERT_NE(last, std::string::npos) << page;
    const std::string table = page.substr(last, page.find("</section>", last) - last);
    const std::string said = "<td class=\"t\">不可达</td><td class=\"bar\"><span>来自 " + f.router + "：" + f.reason;
    EXPECT_GE(count(table, said), 3u) << table;
    EXPECT_EQ(count(table, "<tr class=\"ok\">"), 0u) << table;
    EXPECT_FALSE(has(page, "pipe")) << page;
    EXPECT_FALSE(has(page, "class=\"raw\"")) << page;
    EXPECT_TRUE(has(page, "<b>0</b><span>收到</span>")) << page;
    const std::string text = textBlock(page);
    EXPECT_TRUE(has(text, "HOST: lab-probe ")) << text;
    EXPECT_TRUE(has(text, "100.0%     4")) << text;
    EXPECT_TRUE(has(text, "        来自 " + f.router + "：" + f.reason + " (")) << text;
  }
}

TEST(RouteLabPages, BackboneLabelsGoOnTheBackbonesPrefixesOnly) {
  const auto lab = Lab::Make(LabTarget::Answers);
  ASSERT_TRUE(lab);
  const RouteLab& l = *lab->lab;
  const std::string page = lab->Get("/traceroute/" + l.TargetV4());
  // 113.96.1.1: a Guangzhou metro router of AS4134, which is not 163.
  const std::string metro = htmlRowOf(page, l.Hop(1).v4);
  ASSERT_FALSE(metro.empty()) << page;
  EXPECT_FALSE(has(metro, "163")) << metro;
  EXPECT_TRUE(has(metro, ">电信 AS4134</span>")) << metro;
  const std::string backbone = htmlRowOf(page, l.Hop(2).v4);
  EXPECT_TRUE(has(backbone, ">电信 163</span>")) << backbone;
  const std::string text = textBlock(page);
  EXPECT_FALSE(has(rowOf(text, "  1.|-- " + l.Hop(1).v4), "163")) << text;
  EXPECT_TRUE(has(rowOf(text, "  1.|-- " + l.Hop(1).v4), "AS4134")) << text;
  EXPECT_TRUE(has(rowOf(text, "  2.|-- " + l.Hop(2).v4), " · 电信 163\n")) << text;
  EXPECT_TRUE(has(rowOf(text, "  3.|-- " + l.Hop(3).v4), " · 电信 CN2\n")) << text;
  EXPECT_TRUE(has(text, "线路: CN2 GT\n")) << text;  // 163's backbone, then CN2
}

TEST(RouteLabPages, AnIPv6RouteCrossesItsBorder) {
  const auto lab = Lab::Make(LabTarget::Answers);
  ASSERT_TRUE(lab);
  const RouteLab& l = *lab->lab;
  // The IPv6 data places China Telecom's 240e::/16 in 中国 without a
  // province; its AS tells the hops are at home, and the Lumen hop abroad.
  for (const std::string& path : {"/traceroute_ipv6/" + l.TargetV6(), "/mtr_ipv6/" + l.TargetV6() + "?rounds=2"}) {
    SCOPED_TRACE(path);
    const std::string page = lab->Get(path);
    EXPECT_TRUE(has(page, "<dt>出境</dt><dd>第 3 跳 → 第 4 跳")) << page;
    EXPECT_TRUE(has(textBlock(page), "\n出境: 第 3 跳 → 第 4 跳")) << textBlock(page);
  }
}

}  // namespace
}  // namespace service::testing
