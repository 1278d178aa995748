// SPDX-License-Identifier: Apache-2.0
// The index page: the search box, its answer and the data's sources.
#include "service/http/index_page.h"

#include <gtest/gtest.h>

#include <string>

namespace service::http {
namespace {

bool has(const std::string& page, const std::string& text) { return page.find(text) != std::string::npos; }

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
  privateOne.kind = tools::TargetClass::Private;
  privateOne.location = data::Location{"", "", "内网IP", "内网IP", 0, ""};
  page = IndexPage(info, privateOne);
  EXPECT_TRUE(has(page, "<dt>类型</dt><dd>内网地址</dd>\n<dt>位置</dt><dd>内网</dd>")) << page;
  EXPECT_FALSE(has(page, "<dt>内网地址</dt>"));
  EXPECT_TRUE(has(page, "href=\"/ping/10.0.0.1\""));
  EXPECT_FALSE(has(page, "<dt>AS</dt>"));  // no AS data: no AS line

  EXPECT_FALSE(has(page, "骨干网"));
  EXPECT_TRUE(has(IndexPage(info, found), "href=\"/mtr_ipv6/2001:db8::1\">MTR"));

  // An address on a backbone network carries its label: by its prefix, or
  // by the AS the data gives it.
  IndexAnswer cn2;
  cn2.text = cn2.address = "59.43.246.1";
  cn2.location =
      data::Location{"中国", "上海", "上海市", "电信", 4809, "China Telecom Next Generation Carrier Network"};
  EXPECT_TRUE(has(IndexPage(info, cn2),
                  "<dt>骨干网</dt><dd><span class=\"bb\" title=\"AS4809 59.43.0.0/16\">电信 CN2</span></dd>"));
  IndexAnswer ntt;
  ntt.text = ntt.address = "129.250.1.1";
  ntt.location = data::Location{"美国", "", "", "", 2914, "NTT America, Inc."};
  EXPECT_TRUE(has(IndexPage(info, ntt), "<dt>骨干网</dt><dd><span class=\"bb\" title=\"AS2914\">NTT</span></dd>"));

  // A metro router of AS4134: its network, not the 163 backbone.
  IndexAnswer metro;
  metro.text = metro.address = "113.96.1.1";
  metro.location = data::Location{"中国", "广东省", "广州市", "电信", 4134, "CHINANET"};
  page = IndexPage(info, metro);
  EXPECT_TRUE(has(page, "<dt>网络</dt><dd><span class=\"bb net\"")) << page;
  EXPECT_TRUE(has(page, ">电信 AS4134</span>"));
  EXPECT_FALSE(has(page, "骨干网"));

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

// The index says of an address what the target policy and the hops say:
// a shared or private address reads as such, with no place or operator
// that the data might give it.
TEST(IndexPages, TheIndexAndThePolicyAgree) {
  VersionInfo info;
  struct Case {
    const char* query;
    data::Location data;
    const char* kind;   // the 类型 line, "" for none
    const char* place;  // the 位置 line, "" for the data's fields
  } cases[] = {
      {"100.64.1.1", {"中国", "", "", "电信", 4134, "CHINANET"}, "运营商级 NAT 地址", "运营商级 NAT"},
      {"fd00::1", {"中国", "", "", "", 0, ""}, "内网地址", "内网"},
      {"10.1.2.3", {"", "", "内网IP", "内网IP", 0, ""}, "内网地址", "内网"},
      {"192.0.2.1", {}, "文档示例地址", ""},
      {"223.5.5.5", {"中国", "浙江省", "杭州市", "阿里云", 37963, ""}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto address = pelkora::ParseAddress(c.query);
    ASSERT_TRUE(address);
    IndexAnswer a;  // as AnswerQuery makes it
    a.text = a.address = c.query;
    a.ipv6 = !pelkora::IsIPv4Mapped(*address);
    a.kind = tools::Classify(*address);
    a.location = c.data;
    const std::string page = IndexPage(info, a);
    EXPECT_EQ(has(page, "<dt>类型</dt>"), *c.kind != '\0') << page;
    if (*c.kind != '\0') {
      EXPECT_TRUE(has(page, std::string("<dt>类型</dt><dd>") + c.kind + "</dd>")) << page;
    }
    if (*c.place != '\0') {
      EXPECT_TRUE(has(page, std::string("<dt>位置</dt><dd>") + c.place + "</dd>")) << page;
      EXPECT_FALSE(has(page, "<dt>运营商</dt>")) << page;
      EXPECT_FALSE(has(page, "<dt>国家</dt>")) << page;
    }
    // Yes or no only where no class says more.
    EXPECT_EQ(has(page, "<dt>内网地址</dt><dd>否</dd>"), *c.kind == '\0') << page;
  }
}

TEST(IndexPages, SourcesAndAnswersAreEscaped) {
  VersionInfo info;
  info.version = "1.0";
  info.sources.push_back({"<src>", "1", "CC0-1.0", "by \"x\"", "2001-02-03"});
  info.sources.push_back(
      {"dbip", "2", "CC-BY-4.0", "IP Geolocation by DB-IP: https://db-ip.com. Or <https://x\"y>", "2026-06-01"});
  IndexAnswer answer;
  answer.text = answer.address = "::1";
  answer.ipv6 = true;
  const std::string index = IndexPage(info, answer);
  EXPECT_NE(index.find("&lt;src&gt;"), std::string::npos);
  EXPECT_NE(index.find("href=\"/ping_ipv6/::1\""), std::string::npos);
  EXPECT_NE(index.find("by &quot;x&quot;"), std::string::npos);
  // Each source's date, the oldest source's age, and the attribution's
  // address as a link (escaped like any text).
  EXPECT_NE(index.find("<td>2001-02-03</td>"), std::string::npos);
  EXPECT_NE(index.find("最旧的数据来源：&lt;src&gt;，发布于 2001-02-03，已有 "), std::string::npos);
  EXPECT_NE(index.find("DB-IP: <a href=\"https://db-ip.com\">https://db-ip.com</a>. Or &lt;"), std::string::npos);
  EXPECT_NE(index.find("<a href=\"https://x&quot;y&gt;\">"), std::string::npos);
  EXPECT_EQ(index.find("x\"y"), std::string::npos);

  // A source whose records are older than its package: the age is the
  // records', and both dates are shown.
  info.sources.push_back({"ip2region", "2.3.0", "Apache-2.0", "", "2022-05-25", "2000-10-31"});
  const std::string aged = IndexPage(info, answer);
  EXPECT_NE(aged.find("<td>2022-05-25</td><td>2000-10-31</td>"), std::string::npos) << aged;
  EXPECT_NE(aged.find("最旧的数据来源：ip2region，数据生成于 2000-10-31（2022-05-25 发布），已有 "), std::string::npos)
      << aged;
}

}  // namespace
}  // namespace service::http
