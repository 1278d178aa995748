// SPDX-License-Identifier: Apache-2.0
// Routing: every hostile target decided without a server.
#include "service/http/routes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/tool_table.h"
#include "service/http/confirm_page.h"

namespace service::http {
namespace {

// Calls Resolve with a method, a target and, where a test needs them, a request body or tool
// bounds, then checks the Route that comes back; no socket is opened. Most tests walk a table or a
// few inline targets and compare the kind, the parsed address or list, the tool options and the
// two log paths. SCOPED_TRACE names the input in the loops over tables, so a failing row can be
// found. Some tests also hand the resolved tool request to ConfirmPage and look for the expected
// HTML, which ties routing to the page it leads to.
struct Case {
  const char* method;
  std::string target;
  RouteKind kind;
  // Rows that leave this out demand that Route::address is empty, so a new row with an acceptable
  // address needs an explicit true.
  bool address = false;  // a parsed address
};

// The same bad text gets different answers by path. Under /api/ip/ it stays a Lookup without an
// address, while under a tool path it is NotFound. A tool path with a valid address of the wrong
// family, or with an option out of range, is BadRequest and carries no address either.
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
      {"GET", "/mtr/127.0.0.1", RouteKind::Tool, true},
      {"GET", "/mtr_ipv6/::1?rounds=30", RouteKind::Tool, true},
      {"GET", "/mtr/127.0.0.1?rounds=1&format=text", RouteKind::Tool, true},
      {"GET", "/ping/127.0.0.1?format=text", RouteKind::Tool, true},
      {"GET", "/mtr/-c1", RouteKind::NotFound},
      {"GET", "/mtr/--report", RouteKind::NotFound},
      {"GET", "/mtr/::1", RouteKind::BadRequest},
      {"GET", "/mtr_ipv6/127.0.0.1", RouteKind::BadRequest},
      {"GET", "/mtr/127.0.0.1?rounds=0", RouteKind::BadRequest},
      {"GET", "/mtr/127.0.0.1?rounds=101", RouteKind::BadRequest},
      {"GET", "/mtr/127.0.0.1?rounds=010", RouteKind::BadRequest},
      {"GET", "/mtr/127.0.0.1?rounds=-1", RouteKind::BadRequest},
      {"GET", "/mtr/127.0.0.1?rounds=", RouteKind::BadRequest},
      {"GET", "/mtr/127.0.0.1?rounds=99999999999", RouteKind::BadRequest},
      {"GET", "/mtr/127.0.0.1?format=html", RouteKind::BadRequest},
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
    // Body and bounds are left at their defaults here, so the option rows above depend on the
    // default bounds.
    const Route r = Resolve(c.method, c.target);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.address.has_value(), c.address);
    // The string_view makes this compare characters, not pointers. A HEAD row expects the same
    // kind as its GET twin and differs only in this flag.
    EXPECT_EQ(r.head, std::string_view(c.method) == "HEAD");
    // These two kinds must explain themselves with a reason; the table sets no such demand for
    // UriTooLong or MethodNotAllowed.
    if (r.kind == RouteKind::BadRequest || r.kind == RouteKind::NotFound) {
      EXPECT_FALSE(r.reason.empty());
    }
  }
}

// The policy's bounds decide: a public service refuses what a personal one runs.
TEST(Routes, ToolOptionsAreBoundedByThePolicy) {
  // The empty third argument is the request body. Both calls use the same target, so only the
  // bounds can make the results differ.
  const Route personal = Resolve("GET", "/ping/192.0.2.1?count=100&interval=0.2", {}, tools::kPersonalBounds);
  // Stops the test here if no tool was resolved, since the options checked next would then mean
  // nothing.
  ASSERT_EQ(personal.kind, RouteKind::Tool);
  EXPECT_EQ(personal.tool.options.count, 100);
  const Route pub = Resolve("GET", "/ping/192.0.2.1?count=100&interval=0.2", {}, tools::kPublicBounds);
  EXPECT_EQ(pub.kind, RouteKind::BadRequest);
  // Pins the exact text shown to the user: the count must be a whole number from 1 to 20. The
  // target asks for 100, and although it also sets an interval, the count is what gets reported.
  EXPECT_EQ(pub.reason, "次数必须是1到20之间的整数。");
}

// The other family's page serves the request: the error page links to it,
// with the same query.
TEST(Routes, TheOtherFamilysPageIsNamed) {
  Route r = Resolve("GET", "/ping/::1?count=5&key=k");
  EXPECT_EQ(r.kind, RouteKind::BadRequest);
  // The query is carried over unchanged, including the key parameter, so following the link loses
  // nothing the user had entered.
  EXPECT_EQ(r.instead, "/ping_ipv6/::1?count=5&key=k");
  r = Resolve("GET", "/mtr_ipv6/127.0.0.1");
  // With no query in the target, the link has no trailing question mark.
  EXPECT_EQ(r.instead, "/mtr/127.0.0.1");
}

// The address handed to a tool is the normalised text, not the bytes of the target: the
// eight-group loopback becomes "::1", and upper-case hex becomes lower case.
TEST(Routes, ToolRequestsCarryTheCanonicalAddressAndPort) {
  Route r = Resolve("GET", "/tcping_ipv6/0:0:0:0:0:0:0:1?port=8443");
  ASSERT_EQ(r.kind, RouteKind::Tool);
  EXPECT_EQ(r.tool.tool, tools::Tool::Tcping);
  EXPECT_TRUE(r.tool.ipv6);
  EXPECT_EQ(r.tool.address, "::1");
  EXPECT_EQ(r.tool.options.port, 8443);

  // A tcping without a port option falls back to 80.
  r = Resolve("GET", "/tcping/127.0.0.1");
  EXPECT_EQ(r.tool.options.port, 80);
  r = Resolve("GET", "/traceroute/127.0.0.1?protocol=tcp&port=443&probes=3");
  EXPECT_EQ(r.kind, RouteKind::Tool);
  EXPECT_EQ(r.tool.tool, tools::Tool::Traceroute);
  EXPECT_FALSE(r.tool.ipv6);
  EXPECT_EQ(r.tool.options.protocol, tools::Protocol::Tcp);
  EXPECT_EQ(r.tool.options.port, 443);
  EXPECT_EQ(r.tool.options.probes, 3);
  r = Resolve("GET", "/ping/127.0.0.1?rounds=x&port=x");  // options of other tools are not read
  // A value such as rounds=x is harmless to ping because ping has no such option, while a bad
  // rounds on an mtr path is BadRequest in the first table.
  EXPECT_EQ(r.kind, RouteKind::Tool);

  r = Resolve("GET", "/mtr/127.0.0.1");
  EXPECT_EQ(r.tool.tool, tools::Tool::Mtr);
  // Ten rounds is the default when the query does not set them.
  EXPECT_EQ(r.tool.options.rounds, 10);
  EXPECT_FALSE(r.plainText);
  // Options may come in either order; format selects plain text and is kept in the Route, outside
  // the tool options.
  r = Resolve("GET", "/mtr_ipv6/::1?format=text&rounds=25");
  EXPECT_EQ(r.tool.options.rounds, 25);
  EXPECT_TRUE(r.plainText);
  // The chosen rounds must reach the form on the confirmation page; otherwise submitting it would
  // run with another number than the one asked for.
  EXPECT_NE(ConfirmPage(r.tool, "k").find("name=\"rounds\" value=\"25\""), std::string::npos);

  r = Resolve("GET", "/ping_ipv6/FE80::ABCD");
  ASSERT_EQ(r.kind, RouteKind::Tool);
  EXPECT_EQ(r.tool.address, "fe80::abcd");
}

// Every tool of the shared table has its page for each family at the path
// the table gives, and the page names the tool as the table does.
TEST(Routes, EveryToolOfTheTableHasItsPagesAtItsPaths) {
  for (const pelkora::ToolInfo& t : pelkora::kAllTools) {
    for (const bool ipv6 : {false, true}) {
      // The address has to match the family, or Resolve answers BadRequest. It also has to be in
      // canonical form already, because the page is searched below for this very target as its
      // form action.
      const std::string target = "/" + pelkora::ToolPathSegment(t.tool, ipv6) + (ipv6 ? "/::2" : "/192.0.2.1");
      SCOPED_TRACE(target);
      const Route r = Resolve("GET", target);
      // A failed ASSERT leaves the whole test, not just this turn of the loop, so later tools go
      // unchecked.
      ASSERT_EQ(r.kind, RouteKind::Tool);
      EXPECT_EQ(r.tool.tool, t.tool);
      EXPECT_EQ(r.tool.ipv6, ipv6);
      EXPECT_EQ(r.logPath, "/" + pelkora::ToolPathSegment(t.tool, ipv6) + "/<address>");
      EXPECT_NE(ConfirmPage(r.tool, "k").find("action=\"" + target + "\""), std::string::npos);
      EXPECT_NE(ConfirmPage(r.tool, "k").find("运行 " + std::string(t.name)), std::string::npos);
    }
  }
  // Compares pointers: the lookup must return the table's own entry, not an equal copy.
  EXPECT_EQ(pelkora::ToolByButton("Trace"), &pelkora::InfoOf(pelkora::Tool::Traceroute));
  // MTR is the service's page only: no notification button opens it.
  EXPECT_EQ(pelkora::ToolByButton("MTR"), nullptr);
  // Pins the size of kTools, so an entry added or removed there shows up here.
  EXPECT_EQ(pelkora::kTools.size(), 3u);
  // Button names are matched with case, so "trace" finds nothing although "Trace" does.
  EXPECT_EQ(pelkora::ToolByButton("trace"), nullptr);
}

TEST(Routes, TheSearchBoxIsDecodedThenParsedStrictly) {
  EXPECT_EQ(Resolve("GET", "/?q=%3A%3A1").query, "::1");
  EXPECT_EQ(Resolve("GET", "/?q=+8.8.8.8+").query, "8.8.8.8");
  EXPECT_EQ(Resolve("GET", "/?q=%3Cscript%3E").query, "");
  EXPECT_EQ(Resolve("GET", "/?q=%2").query, "");
  EXPECT_EQ(Resolve("GET", "/?q=8.8.8.8%00").query, "");
}

// There are two forms of the path: logPath replaces the address with a placeholder, while
// fullLogPath keeps it. Code that logs has to choose the right one.
TEST(Routes, LogPathsHideAddressesAndEscapeBytes) {
  const Route r = Resolve("GET", "/api/ip/8.8.8.8");
  EXPECT_EQ(r.logPath, "/api/ip/<address>");
  EXPECT_EQ(r.fullLogPath, "/api/ip/8.8.8.8");
  EXPECT_EQ(Resolve("GET", "/ping/1.2.3.4").logPath, "/ping/<address>");
  EXPECT_EQ(Resolve("GET", "/?q=1.2.3.4").logPath, "/?q=<address>");
  // CR, LF, the double quote and the backslash come out as \x0d, \x0a, \x22 and \x5c. Raw line
  // breaks would let one request write several log lines, and an unescaped backslash would make
  // the escapes ambiguous.
  EXPECT_EQ(Resolve("GET", "/x\r\ny\"\\").logPath, "/x\\x0d\\x0ay\\x22\\x5c");
  // A target of 901 bytes is cut, so a long request cannot fill the log.
  EXPECT_LE(Resolve("GET", "/" + std::string(900, 'a')).logPath.size(), 103u);
}

TEST(Routes, AddressListsOfUpToAHundred) {
  // The size of items is the expected length of the list, and a false entry stands for an item
  // that is kept in its place without an address. The value is decoded before it is split, so %2C
  // separates items too. Empty entries count: ",," gives three and a trailing comma adds one,
  // while an empty value gives none. Of repeated list parameters, the first is used.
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
    // Must be an ASSERT, as the loop below indexes r.list by the size of c.items.
    ASSERT_EQ(r.list.size(), c.items.size());
    for (std::size_t i = 0; i < c.items.size(); ++i) EXPECT_EQ(r.list[i].has_value(), c.items[i]) << i;
    if (r.kind == RouteKind::LookupList) {
      EXPECT_EQ(r.logPath, "/api/ips?list=<addresses>");
    }
  }
  std::string hundred = "/api/ips?list=1.1.1.1";
  // Counts from 1 because the string already holds the first address, so the list ends with
  // exactly 100.
  for (int i = 1; i < 100; ++i) hundred += ",1.1.1.1";
  EXPECT_EQ(Resolve("GET", hundred).kind, RouteKind::LookupList);
  EXPECT_EQ(Resolve("GET", hundred).list.size(), 100u);
  const Route over = Resolve("GET", hundred + ",1.1.1.1");
  EXPECT_EQ(over.kind, RouteKind::BadRequest);
  // An over-long list is refused as a whole; no shortened list is left in the Route.
  EXPECT_TRUE(over.list.empty());

  // A hundred of the longest address texts, every ':' and ',' encoded, fit;
  // a longer list target does not, and other targets keep their bound.
  const std::string longest = "ffff%3Affff%3Affff%3Affff%3Affff%3Affff%3A255.255.255.255";
  std::string widest = "/api/ips?list=" + longest;
  for (int i = 1; i < 100; ++i) widest += "%2C" + longest;
  // The bound is exact: a 14-byte prefix, 100 addresses of 57 bytes and 99 separators of 3 bytes
  // make 6011. Changing the item limit or the prefix means changing kMaxListTarget with it.
  EXPECT_EQ(widest.size(), kMaxListTarget);
  const Route wide = Resolve("GET", widest);
  EXPECT_EQ(wide.kind, RouteKind::LookupList);
  ASSERT_EQ(wide.list.size(), 100u);
  EXPECT_TRUE(wide.list[99].has_value());
  // One byte more is refused for its length, whatever the list holds.
  EXPECT_EQ(Resolve("GET", widest + "1").kind, RouteKind::UriTooLong);
  // The eight-byte path prefix takes this target past kMaxTarget, which shows that the larger
  // bound is for the list path only.
  EXPECT_EQ(Resolve("GET", "/api/ip/" + std::string(kMaxTarget, '1')).kind, RouteKind::UriTooLong);
}

// POST /api/ips: one address a line, or a JSON array of strings.
TEST(Routes, AddressListsInARequestBody) {
  // Blank lines are dropped here, unlike empty entries in the query form, and a comma does not
  // separate items. A body whose first character after white space is an opening bracket is read
  // as JSON: there each non-string element is an item without an address, while broken syntax such
  // as [01] or a missing bracket refuses the whole body.
  struct BodyCase {
    std::string body;
    RouteKind kind;
    std::vector<bool> items;  // which items are addresses
  } cases[] = {
      {"8.8.8.8\n::1\nx\n", RouteKind::LookupList, {true, true, false}},
      {"8.8.8.8\r\n\r\n  2400:3200::1  \r\n", RouteKind::LookupList, {true, true}},
      {"8.8.8.8,1.1.1.1\n", RouteKind::LookupList, {false}},  // one item a line
      {"", RouteKind::LookupList, {}},
      {"\n\n", RouteKind::LookupList, {}},
      {R"(["8.8.8.8", " ::1 ", "x", 7, null])", RouteKind::LookupList, {true, true, false, false, false}},
      {"  [\n]\n", RouteKind::LookupList, {}},
      // Numbers are items that are not addresses, also past a double's range.
      {R"([1e400, "8.8.8.8", -2.5E-999, 0, 12])", RouteKind::LookupList, {false, true, false, false, false}},
      {R"(["1e400", "\"8.8.8.8\\", 7])", RouteKind::LookupList, {false, false, false}},
      {R"(["8.8.8.8")", RouteKind::BadRequest, {}},
      {R"([01])", RouteKind::BadRequest, {}},
      {R"([1.])", RouteKind::BadRequest, {}},
      {R"([-])", RouteKind::BadRequest, {}},
      {R"([1e400)", RouteKind::BadRequest, {}},
      {R"([1,)", RouteKind::BadRequest, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const Route r = Resolve("POST", "/api/ips", c.body);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_FALSE(r.head);
    ASSERT_EQ(r.list.size(), c.items.size());
    for (std::size_t i = 0; i < c.items.size(); ++i) EXPECT_EQ(r.list[i].has_value(), c.items[i]) << i;
    // Holds for refused bodies too: nothing from the body appears in the log path.
    EXPECT_EQ(r.logPath, "/api/ips");
  }
  // A hundred of the longest, either way, within the body's bound; one more
  // is refused.
  const std::string longest = "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255";
  std::string lines, array = "[";
  for (int i = 0; i < 100; ++i) {
    // Each line is 45 bytes of address plus CR LF, so the hundred take 4700 bytes.
    lines += longest + "\r\n";
    // With quotes and a comma and space between items, the array form comes to 4900 bytes, the
    // larger of the two.
    array += std::string(i ? ", " : "") + "\"" + longest + "\"";
  }
  array += "]";
  for (const std::string& body : {lines, array}) {
    EXPECT_LE(body.size(), kMaxListBody);
    const Route r = Resolve("POST", "/api/ips", body);
    EXPECT_EQ(r.kind, RouteKind::LookupList);
    EXPECT_EQ(r.list.size(), 100u);
  }
  // The array loses its closing bracket before the extra item goes in, so it stays valid JSON and
  // only the count of 101 can be the cause of the refusal.
  for (const std::string& body : {lines + "1.1.1.1\n", array.substr(0, array.size() - 1) + ",\"1.1.1.1\"]"}) {
    const Route r = Resolve("POST", "/api/ips", body);
    EXPECT_EQ(r.kind, RouteKind::BadRequest);
    EXPECT_TRUE(r.list.empty());
  }
  // The query is not read; POST elsewhere, and other methods here, are not
  // served.
  EXPECT_EQ(Resolve("POST", "/api/ips?list=1.1.1.1", "").list.size(), 0u);
  EXPECT_EQ(Resolve("POST", "/api/ip/8.8.8.8", "8.8.8.8").kind, RouteKind::MethodNotAllowed);
  // The flag tells whether the path accepts POST at all. It is false for a single lookup, yet
  // stays true below when PUT is refused on the list path.
  EXPECT_FALSE(Resolve("POST", "/api/ip/8.8.8.8", "").allowsPost);
  const Route put = Resolve("PUT", "/api/ips", "8.8.8.8");
  EXPECT_EQ(put.kind, RouteKind::MethodNotAllowed);
  EXPECT_TRUE(put.allowsPost);
}

}  // namespace
}  // namespace service::http
