// SPDX-License-Identifier: Apache-2.0
// Routing: every hostile target decided without a server.
#include "service/http/routes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/tools.h"
#include "service/http/confirm_page.h"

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

TEST(Routes, AddressListsOfUpToAHundred) {
  struct ListCase {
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
