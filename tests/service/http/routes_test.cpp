// SPDX-License-Identifier: Apache-2.0
// Routing, replies and pages: every hostile target decided without a server.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "service/http/json_writer.h"
#include "service/http/pages.h"
#include "service/http/routes.h"

namespace service::http {
namespace {

struct Case {
  const char* method;
  std::string target;
  RouteKind kind;
  bool address = false;  // a parsed address
};

TEST(Routes, EachTargetGetsOneClearAnswer) {
  const std::vector<Case> cases = {
      {"GET", "/healthz", RouteKind::Healthz},
      {"GET", "/", RouteKind::Index},
      {"GET", "/api/version", RouteKind::Version},
      {"GET", "/api/ip/8.8.8.8", RouteKind::Lookup, true},
      {"HEAD", "/api/ip/8.8.8.8", RouteKind::Lookup, true},
      {"GET", "/api/ip/8.8.8.8?x=1", RouteKind::Lookup, true},
      {"GET", "/api/ip/::", RouteKind::Lookup, true},
      {"GET", "/api/ip/::ffff:1.2.3.4", RouteKind::Lookup, true},
      {"GET", "/api/ip/2001:DB8::A", RouteKind::Lookup, true},
      // Not addresses: a lookup that answers ret 1.
      {"GET", "/api/ip/", RouteKind::Lookup},
      {"GET", "/api/ip/..", RouteKind::Lookup},
      {"GET", "/api/ip/%2e%2e", RouteKind::Lookup},
      {"GET", "/api/ip/%3A%3A1", RouteKind::Lookup},
      {"GET", "/api/ip/[::1]", RouteKind::Lookup},
      {"GET", "/api/ip/fe80::1%25eth0", RouteKind::Lookup},
      {"GET", "/api/ip/fe80::1%eth0", RouteKind::Lookup},
      {"GET", "/api/ip/-n8.8.8.8", RouteKind::Lookup},
      {"GET", "/api/ip/8.8.8.8/", RouteKind::Lookup},
      {"GET", "/api/ip/8.8.8.8/../../etc/passwd", RouteKind::Lookup},
      {"GET", "/api/ip/08.8.8.8", RouteKind::Lookup},
      {"GET", "/api/ip/ 8.8.8.8", RouteKind::Lookup},
      {"GET", std::string("/api/ip/8.8.8.8\0", 16), RouteKind::Lookup},
      {"GET", "/api/ip/8.8.8.8\r\nX-Injected: 1", RouteKind::Lookup},
      // Tools.
      {"GET", "/ping/127.0.0.1", RouteKind::Tool, true},
      {"GET", "/traceroute_ipv6/::1", RouteKind::Tool, true},
      {"GET", "/tcping/127.0.0.1?port=443", RouteKind::Tool, true},
      {"GET", "/ping/-c1000", RouteKind::NotFound},
      {"GET", "/ping/--help", RouteKind::NotFound},
      {"GET", "/ping/%31.1.1.1", RouteKind::NotFound},
      {"GET", "/ping/1.1.1.1/x", RouteKind::NotFound},
      {"GET", "/ping/::1", RouteKind::BadRequest},
      {"GET", "/ping_ipv6/127.0.0.1", RouteKind::BadRequest},
      {"GET", "/ping_ipv6/::ffff:127.0.0.1", RouteKind::BadRequest},
      {"GET", "/tcping/127.0.0.1?port=0", RouteKind::BadRequest},
      {"GET", "/tcping/127.0.0.1?port=65536", RouteKind::BadRequest},
      {"GET", "/tcping/127.0.0.1?port=-1", RouteKind::BadRequest},
      {"GET", "/tcping/127.0.0.1?port=080", RouteKind::BadRequest},
      {"GET", "/tcping/127.0.0.1?port=", RouteKind::BadRequest},
      {"GET", "/tcping/127.0.0.1?port=80x", RouteKind::BadRequest},
      // Anything else.
      {"GET", "/../etc/passwd", RouteKind::NotFound},
      {"GET", "/api/ip", RouteKind::NotFound},
      {"GET", "/PING/127.0.0.1", RouteKind::NotFound},
      {"GET", "http://example.com/healthz", RouteKind::NotFound},
      {"GET", "*", RouteKind::NotFound},
      {"GET", "/api/ip/" + std::string(2000, '1'), RouteKind::UriTooLong},
      {"POST", "/api/ip/8.8.8.8", RouteKind::MethodNotAllowed},
      {"OPTIONS", "*", RouteKind::MethodNotAllowed},
      {"get", "/healthz", RouteKind::MethodNotAllowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const Route r = Resolve(c.method, c.target);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.address.has_value(), c.address);
    EXPECT_EQ(r.head, std::string_view(c.method) == "HEAD");
    if (r.kind == RouteKind::BadRequest || r.kind == RouteKind::NotFound) {
      EXPECT_FALSE(r.reason.empty());
    }
  }
}

TEST(Routes, ToolRequestsCarryTheCanonicalAddressAndPort) {
  Route r = Resolve("GET", "/tcping_ipv6/0:0:0:0:0:0:0:1?port=8443");
  ASSERT_EQ(r.kind, RouteKind::Tool);
  EXPECT_EQ(r.tool.tool, tools::Tool::Tcping);
  EXPECT_TRUE(r.tool.ipv6);
  EXPECT_EQ(r.tool.address, "::1");
  EXPECT_EQ(r.tool.port, 8443);

  r = Resolve("GET", "/tcping/127.0.0.1");
  EXPECT_EQ(r.tool.port, 80);
  r = Resolve("GET", "/traceroute/127.0.0.1?port=x");  // only tcping reads a port
  EXPECT_EQ(r.kind, RouteKind::Tool);
  EXPECT_EQ(r.tool.tool, tools::Tool::Traceroute);
  EXPECT_FALSE(r.tool.ipv6);

  r = Resolve("GET", "/ping_ipv6/FE80::ABCD");
  ASSERT_EQ(r.kind, RouteKind::Tool);
  EXPECT_EQ(r.tool.address, "fe80::abcd");
}

// Every tool of the shared table has its page for each family at the path
// the table gives, and the page names the tool as the table does.
TEST(Routes, EveryToolOfTheTableHasItsPagesAtItsPaths) {
  for (const pelkora::ToolInfo& t : pelkora::kTools) {
    for (const bool ipv6 : {false, true}) {
      const std::string target = "/" + pelkora::ToolPathSegment(t.tool, ipv6) + (ipv6 ? "/::2" : "/192.0.2.1");
      SCOPED_TRACE(target);
      const Route r = Resolve("GET", target);
      ASSERT_EQ(r.kind, RouteKind::Tool);
      EXPECT_EQ(r.tool.tool, t.tool);
      EXPECT_EQ(r.tool.ipv6, ipv6);
      EXPECT_EQ(r.logPath, "/" + pelkora::ToolPathSegment(t.tool, ipv6) + "/<address>");
      EXPECT_NE(ConfirmPage(r.tool, "k").find("action=\"" + target + "\""), std::string::npos);
      EXPECT_NE(ConfirmPage(r.tool, "k").find("运行 " + std::string(t.name)), std::string::npos);
    }
  }
  EXPECT_EQ(pelkora::ToolByButton("Trace"), &pelkora::InfoOf(pelkora::Tool::Traceroute));
  EXPECT_EQ(pelkora::ToolByButton("trace"), nullptr);
}

TEST(Routes, TheSearchBoxIsDecodedThenParsedStrictly) {
  EXPECT_EQ(Resolve("GET", "/?q=%3A%3A1").query, "::1");
  EXPECT_EQ(Resolve("GET", "/?q=+8.8.8.8+").query, "8.8.8.8");
  EXPECT_EQ(Resolve("GET", "/?q=%3Cscript%3E").query, "");
  EXPECT_EQ(Resolve("GET", "/?q=%2").query, "");
  EXPECT_EQ(Resolve("GET", "/?q=8.8.8.8%00").query, "");
}

TEST(Routes, LogPathsHideAddressesAndEscapeBytes) {
  const Route r = Resolve("GET", "/api/ip/8.8.8.8");
  EXPECT_EQ(r.logPath, "/api/ip/<address>");
  EXPECT_EQ(r.fullLogPath, "/api/ip/8.8.8.8");
  EXPECT_EQ(Resolve("GET", "/ping/1.2.3.4").logPath, "/ping/<address>");
  EXPECT_EQ(Resolve("GET", "/?q=1.2.3.4").logPath, "/?q=<address>");
  EXPECT_EQ(Resolve("GET", "/x\r\ny\"\\").logPath, "/x\\x0d\\x0ay\\x22\\x5c");
  EXPECT_LE(Resolve("GET", "/" + std::string(900, 'a')).logPath.size(), 103u);
}

TEST(Pages, LookupRepliesAlwaysHaveEveryField) {
  const data::Location l{"中国", "江苏省", "南京市", "", 4134, "CHINANET-BACKBONE"};
  auto j = nlohmann::json::parse(LookupJson(LookupRet::Ok, &l));
  EXPECT_EQ(j["ret"], 0);
  EXPECT_EQ(j["data"]["country"], "中国");
  EXPECT_EQ(j["data"]["city"], "南京市");
  EXPECT_EQ(j["data"]["isp"], "");
  EXPECT_TRUE(j["data"]["asn"].is_number_unsigned());
  EXPECT_EQ(j["data"]["asn"], 4134);
  EXPECT_EQ(j["data"]["as_name"], "CHINANET-BACKBONE");
  for (const LookupRet ret : {LookupRet::NotAnAddress, LookupRet::Unknown}) {
    j = nlohmann::json::parse(LookupJson(ret, &l));  // a location beside a failure is not shown
    EXPECT_EQ(j["ret"], static_cast<int>(ret));
    EXPECT_EQ(j["data"]["country"], "");
    EXPECT_EQ(j["data"]["asn"], 0);
    EXPECT_EQ(j["data"]["as_name"], "");
    EXPECT_EQ(j["data"].size(), 6u);
  }
  // Broken UTF-8 from a data file still gives valid JSON.
  const data::Location bad{"\xff\xfe", "", "", "", 0, ""};
  EXPECT_TRUE(nlohmann::json::accept(LookupJson(LookupRet::Ok, &bad)));
}

TEST(Pages, LookupReplyIsTheDocumentedText) {
  const data::LocationView l{"美国", "", "", "Level3", 3356, "LEVEL3"};
  std::string out = "kept";
  AppendLookupJson(out, LookupRet::Ok, &l);
  EXPECT_EQ(out, R"(kept{"ret":0,"msg":"ok","data":{"country":"美国","province":"","city":"","isp":"Level3",)"
                 R"("asn":3356,"as_name":"LEVEL3"}})");
}

// What the writer produces must read back as the text it was given, with
// bytes that are not UTF-8 read as U+FFFD.
TEST(JsonWriter, EscapesWhatJsonNeedsAndReplacesBrokenUtf8) {
  const struct {
    std::string in;
    std::string json;  // the writer's text
    std::string back;  // the parsed string
  } cases[] = {
      {"", R"("")", ""},
      {"内网IP", R"("内网IP")", "内网IP"},
      {"a\"b\\c/", R"("a\"b\\c/")", "a\"b\\c/"},
      {std::string("\x00\x01\n\x1f\x7f", 5), R"("\u0000\u0001\u000a\u001f)" "\x7f\"", std::string("\x00\x01\n\x1f\x7f", 5)},
      {"x\xff\xfey", "\"x\xef\xbf\xbd\xef\xbf\xbdy\"", "x\xef\xbf\xbd\xef\xbf\xbdy"},
      {"\xe5\x86", "\"\xef\xbf\xbd\xef\xbf\xbd\"", "\xef\xbf\xbd\xef\xbf\xbd"},          // cut
      {"\xed\xa0\x80!", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd!\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd!"},  // surrogate
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\"", "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    std::string out;
    AppendJsonString(out, c.in);
    EXPECT_EQ(out, c.json);
    EXPECT_EQ(nlohmann::json::parse(out).get<std::string>(), c.back);
  }
  std::string n;
  AppendJsonUint(n, 0);
  n += ',';
  AppendJsonUint(n, 4294967295u);
  EXPECT_EQ(n, "0,4294967295");
}

TEST(Pages, HtmlEscapingCoversMarkupControlsAndBrokenUtf8) {
  EXPECT_EQ(HtmlEscape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(HtmlEscape("a\x01\x1b[31mb\tc"), "a[31mb\tc");
  EXPECT_EQ(HtmlEscape("内网IP"), "内网IP");
  EXPECT_EQ(HtmlEscape("\xe5\x86"), "\xef\xbf\xbd\xef\xbf\xbd");  // cut sequence
  EXPECT_EQ(HtmlEscape("\xc0\xaf"), "\xef\xbf\xbd\xef\xbf\xbd");  // overlong '/'
  EXPECT_EQ(HtmlEscape("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // surrogate
}

TEST(Pages, PagesEscapeWhatTheyShow) {
  const std::string page = ErrorPage(403, "<b>不允许</b>");
  EXPECT_NE(page.find("403"), std::string::npos);
  EXPECT_NE(page.find("&lt;b&gt;不允许"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);

  VersionInfo info;
  info.version = "1.0";
  info.sources.push_back({"<src>", "1", "CC0-1.0", "by \"x\"", "2001-02-03"});
  info.sources.push_back({"dbip", "2", "CC-BY-4.0", "IP Geolocation by DB-IP: https://db-ip.com. Or <https://x\"y>",
                          "2026-06-01"});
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

  tools::ToolRequest req;
  req.tool = tools::Tool::Tcping;
  req.address = "127.0.0.1";
  req.port = 8080;
  const std::string head = ToolPage(req, nullptr).Head();
  EXPECT_GT(head.size(), 2048u);  // past the buffers of browsers and proxies
  EXPECT_NE(head.find("8080"), std::string::npos);
}

TEST(Pages, VersionReplyIsReproducible) {
  VersionInfo info;
  info.version = "0.1.0";
  info.createdV4 = 1700000000;
  info.createdV6 = 1600000000;
  auto j = nlohmann::json::parse(VersionJson(info));
  EXPECT_EQ(j["version"], "0.1.0");
  EXPECT_EQ(j["build_time"], "2023-11-14T22:13:20Z");
  EXPECT_EQ(j["data"]["ipv6"], "2020-09-13T12:26:40Z");
  EXPECT_TRUE(j["sources"].is_array());
  EXPECT_TRUE(j["oldest_source"].is_null());

  info.sources = {{"a", "1", "CC0-1.0", "", "2026-06-17"}, {"b", "2.3.0", "MIT", "", "2022-05-25"},
                  {"c", "4", "MIT", "", ""}};
  const auto now = std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::hours{10};
  j = nlohmann::json::parse(VersionJson(info, now));
  EXPECT_EQ(j["sources"][1]["version"], "2.3.0");
  EXPECT_EQ(j["sources"][1]["date"], "2022-05-25");
  EXPECT_EQ(j["oldest_source"], nlohmann::json({{"name", "b"}, {"date", "2022-05-25"}, {"age_days", 1666}}));
}

TEST(Pages, OldestSourceSkipsUnreadableDates) {
  const auto now = std::chrono::sys_days{std::chrono::year{2026} / 1 / 1};
  struct DateCase {
    std::vector<const char*> dates;
    const char* oldest;  // nullptr: none
    std::int64_t days;
  } cases[] = {
      {{}, nullptr, 0},
      {{"", "2025-13-01", "2025-02-30", "25-01-01", "2025-1-1x", "2025-01-01x"}, nullptr, 0},
      {{"2025-12-31", "bad", "2025-12-01"}, "2025-12-01", 31},
      {{"2026-01-01"}, "2026-01-01", 0},
      {{"2026-02-01"}, "2026-02-01", -31},  // a clock behind the data
  };
  for (const DateCase& c : cases) {
    std::vector<data::Source> sources;
    for (const char* d : c.dates) sources.push_back({"s", "1", "", "", d});
    const auto got = OldestSource(sources, now);
    ASSERT_EQ(got.has_value(), c.oldest != nullptr) << (c.oldest ? c.oldest : "none");
    if (!got) continue;
    EXPECT_EQ(got->date, c.oldest);
    EXPECT_EQ(got->days, c.days);
  }
}

TEST(Pages, LogLinesStayOnOneLine) {
  EXPECT_EQ(LogLine("GET", "/api/ip/<address>", 200, 87, std::chrono::microseconds(1500)),
            "GET /api/ip/<address> 200 87 1.500ms");
  EXPECT_EQ(LogLine("G\nET", "/", 405, 0, std::chrono::microseconds(0)), "- / 405 0 0.000ms");
}

}  // namespace
}  // namespace service::http
