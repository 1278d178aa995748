// SPDX-License-Identifier: Apache-2.0
// Host names as targets and routers' names on the pages: the target texts
// the search box and the tool paths take, the address a name's answer
// gives a page, the reverse-name cache, and the pages that show
// "name (address)".
#include <gtest/gtest.h>

#include <map>

#include "service/dns/names.h"
#include "service/http/names.h"
#include "service/http/routes.h"
#include "service/http/target_text.h"
#include "service/http/tool_page.h"
#include "service/tools/mtr.h"

namespace service::http {
namespace {

using pelkora::Address16;
using pelkora::ParseAddress;
using Known = dns::ReverseNames::Known;

// Checks name handling from parsing to page without any network: target texts, the address chosen
// for a name, routes, the reverse-name cache and the rendered tool pages. Fakes stand in for DNS.
// FakeLookup keeps the cache's callbacks until the test answers them, and FakeNames is a map read
// anew at each question, so a name added between two calls is one that arrived in the meantime.
// Page tests feed a ToolPage in stream order, Head, then Prepare and Line for tool output, then
// Foot, though some leave out steps they don't need. Expiry and waits are tested by moving a local
// clock variable.
bool has(const std::string& page, const std::string& text) { return page.find(text) != std::string::npos; }

TEST(TargetText, TheSearchBoxTakesAddressesNamesPortsUrlsAndLists) {
  using K = TargetText::Kind;
  // Each row gives a text, the kind it must parse to, and the host and port expected from it. A
  // port of 0 can stand for none because an explicit ":0" is itself invalid, as a row below
  // checks.
  const struct {
    const char* text;
    K kind;
    const char* host;  // the address's text or the name
    int port;          // 0: none
  } cases[] = {
      {"8.8.8.8", K::Address, "8.8.8.8", 0},
      {"  2001:db8::1 ", K::Address, "2001:db8::1", 0},
      {"8.8.8.8:8080", K::Address, "8.8.8.8", 8080},
      {"[2400:3200::1]:53", K::Address, "2400:3200::1", 53},
      {"[2400:3200::1]", K::Address, "2400:3200::1", 0},
      {"www.Example.CN.", K::Name, "www.example.cn", 0},
      {"www.example.cn:443", K::Name, "www.example.cn", 443},
      {"xn--fiqs8s.cn", K::Name, "xn--fiqs8s.cn", 0},
      {"https://user@www.example.cn:8443/a?b=1,2#c", K::Name, "www.example.cn", 8443},
      {"http://www.example.cn/", K::Name, "www.example.cn", 0},
      {"http://[::1]:8080/x", K::Address, "::1", 8080},
      {"ftp://10.0.0.1", K::Address, "10.0.0.1", 0},
      // Neither an address nor a name.
      {"1.2.3.999", K::Invalid, "", 0},
      {"[1.2.3.4]:80", K::Invalid, "", 0},
      {"-bad.example.cn", K::Invalid, "", 0},
      {"bad-.example.cn", K::Invalid, "", 0},
      {"a..b", K::Invalid, "", 0},
      {"中文.cn", K::Invalid, "", 0},
      {"www.example.cn:0", K::Invalid, "", 0},
      {"www.example.cn:65536", K::Invalid, "", 0},
      {"javascript:alert(1)", K::Invalid, "", 0},
      {"1http://x.cn", K::Invalid, "", 0},
      {"<b>x</b>", K::Invalid, "", 0},
      {"", K::Invalid, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TargetText t = ParseTargetText(c.text);
    EXPECT_EQ(t.kind, c.kind);
    if (c.kind == K::Address) {
      // Compared as canonical text, so surrounding spaces, brackets and a port must all be gone
      // from the address.
      EXPECT_EQ(pelkora::AddressText(*t.address), c.host);
    }
    if (c.kind == K::Name) {
      EXPECT_EQ(t.name, c.host);
    }
    EXPECT_EQ(t.port.value_or(0), c.port);
  }

  const TargetText list = ParseTargetText("8.8.8.8, 1.1.1.1:53\nwww.Example.cn;https://[::1]/");
  ASSERT_EQ(list.kind, K::List);
  EXPECT_EQ(list.items, (std::vector<std::string>{"8.8.8.8", "1.1.1.1", "www.example.cn", "::1"}));
  // Words are no list, nor are names alone (the batch answer takes addresses).
  EXPECT_EQ(ParseTargetText("<b>not an address").kind, K::Invalid);
  // One item that is neither an address nor a name spoils the whole list, even after a good
  // address.
  EXPECT_EQ(ParseTargetText("8.8.8.8 x_y").kind, K::Invalid);
  EXPECT_EQ(ParseTargetText("a.cn b.cn").kind, K::Invalid);
  std::string many;
  // i stays below 150, so i % 250 is i itself and the 150 addresses are distinct. Parsing keeps
  // one item more than the limit, enough to show that there were too many without storing them
  // all.
  for (int i = 0; i < 150; ++i) many += "10.0.0." + std::to_string(i % 250) + " ";
  EXPECT_EQ(ParseTargetText(many).items.size(), kMaxListItems + 1);  // the caller refuses it
}

TEST(TargetText, HostNamesAreBoundedAsDnsBoundsThem) {
  // DNS allows 63 octets in a label, so the same label with one more "a" must fail.
  const std::string label63(63, 'a');
  EXPECT_TRUE(ParseHostName(label63 + ".cn"));
  EXPECT_FALSE(ParseHostName(label63 + "a.cn"));
  std::string name;
  while (name.size() < 260) name += "abcdefghi.";
  // The loop adds ten characters at a time up to 260. Cut to 253, the longest name in text form,
  // it holds 25 full labels and ends in "abc". Adding "x" then makes 254 while the last label is
  // still short, so the total length alone is what fails.
  name.resize(253);
  if (name.back() == '.') name.back() = 'x';
  EXPECT_TRUE(ParseHostName(name)) << name.size();
  EXPECT_FALSE(ParseHostName(name + "x"));
  EXPECT_FALSE(ParseHostName(""));
  EXPECT_FALSE(ParseHostName("."));
  // The final dot is dropped and the case folded. A lone "." would leave nothing, hence its
  // refusal above.
  EXPECT_EQ(ParseHostName("LocalHost."), "localhost");
}

TEST(TargetText, ANameGivesThePageTheFirstAddressOfItsFamilyOrSaysWhyNot) {
  dns::ForwardAnswer both;
  both.kind = dns::ForwardAnswer::Kind::Addresses;
  // The IPv6 address comes first and there are two IPv4 ones, so the checks show both that the
  // family is filtered and that the answer's order is kept: .66 wins over .3.
  both.addresses = {*ParseAddress("2400:3200::1"), *ParseAddress("110.242.68.66"), *ParseAddress("110.242.68.3")};
  EXPECT_EQ(pelkora::AddressText(*ChooseAddress("a.cn", false, both).address), "110.242.68.66");
  EXPECT_EQ(pelkora::AddressText(*ChooseAddress("a.cn", true, both).address), "2400:3200::1");

  dns::ForwardAnswer none;
  none.kind = dns::ForwardAnswer::Kind::NoSuchName;
  const NameChoice missing = ChooseAddress("missing.cn", false, none);
  EXPECT_FALSE(missing.address);
  // 422 means DNS answered but there is no address to use; 502, below, means there was no usable
  // answer.
  EXPECT_EQ(missing.status, 422);
  EXPECT_TRUE(has(missing.reason, "missing.cn")) << missing.reason;
  // For an IPv6 page the reason speaks of the AAAA record.
  EXPECT_TRUE(has(ChooseAddress("a.cn", true, none).reason, "AAAA"));

  // Left as constructed, an answer counts as a failed lookup, and it gets the same status as no
  // answer at all (nullopt).
  dns::ForwardAnswer failed;
  const NameChoice late = ChooseAddress("slow.cn", false, std::nullopt);
  EXPECT_EQ(late.status, 502);
  EXPECT_EQ(ChooseAddress("slow.cn", false, failed).status, 502);
}

TEST(TargetText, RoutesTakeNamesWhereTheyTakeAddresses) {
  Route r = Resolve("GET", "/traceroute/www.Example.cn?dns=0");
  EXPECT_EQ(r.kind, RouteKind::Tool);
  EXPECT_EQ(r.hostName, "www.example.cn");
  EXPECT_FALSE(r.address);  // nothing runs until the session has chosen one
  // Set by dns=0; without the parameter names are on, as the mtr_ipv6 route below shows. Another
  // value, such as dns=yes, is a bad request.
  EXPECT_FALSE(r.names);
  // The log path carries a placeholder, so the host asked for does not reach the log through it.
  EXPECT_EQ(r.logPath, "/traceroute/<address>");
  EXPECT_TRUE(Resolve("GET", "/mtr_ipv6/www.example.cn").names);
  EXPECT_EQ(Resolve("GET", "/ping/www.example.cn?dns=yes").kind, RouteKind::BadRequest);
  EXPECT_EQ(Resolve("GET", "/ping/-n.example.cn").kind, RouteKind::NotFound);
  // An escaped dot in a tool path is not accepted as part of a name, whereas the q parameter below
  // is percent-decoded before parsing.
  EXPECT_EQ(Resolve("GET", "/ping/a%2Eb.cn").kind, RouteKind::NotFound);

  r = Resolve("GET", "/?q=www.example.cn%3A443");
  EXPECT_EQ(r.kind, RouteKind::Index);
  EXPECT_EQ(r.hostName, "www.example.cn");
  EXPECT_EQ(r.queryPort, 443);
  EXPECT_EQ(r.logPath, "/?q=<address>");

  r = Resolve("GET", "/?q=8.8.8.8%2C+www.example.cn%0A2400%3A3200%3A%3A1");
  EXPECT_EQ(r.kind, RouteKind::SeeOther);
  EXPECT_EQ(r.location, "/api/ips?list=8.8.8.8,www.example.cn,2400:3200::1");
}

// A fake of the cache's lookup: the questions it was asked, answered by
// the test.
struct FakeLookup {
  // Holds the callbacks as well as the addresses. A lookup stays pending until the test calls its
  // callback, in whatever order it likes.
  std::vector<std::pair<Address16, dns::Resolver::ReverseDone>> asked;
  // The function captures this, so the fake must outlive the cache that uses it.
  dns::ReverseNames::Lookup Fn() {
    return [this](const Address16& a, dns::Resolver::ReverseDone done) { asked.emplace_back(a, std::move(done)); };
  }
};

TEST(ReverseNames, OneLookupPerAddressKeptForAWhile) {
  FakeLookup lookup;
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  dns::NameCacheOptions options;
  // Captured by reference, so adding to now moves the cache's clock without sleeping.
  options.now = [&] { return now; };
  // Small enough that the handful of addresses used below overflows it.
  options.maxEntries = 3;
  auto names = dns::ReverseNames::Make(lookup.Fn(), options);
  const Address16 a = *ParseAddress("203.0.113.1");
  EXPECT_EQ(names->Ask(a).state, Known::State::Pending);
  EXPECT_EQ(names->Ask(a).state, Known::State::Pending);
  // The second Ask found the first lookup still pending and did not start another.
  ASSERT_EQ(lookup.asked.size(), 1u);
  // What the network says is kept as it may be shown.
  lookup.asked[0].second(dns::ReverseAnswer{dns::ReverseAnswer::Kind::Name, "ae-1.<b>r01</b>\x01\\.example.net."});
  Known k = names->Ask(a);
  EXPECT_EQ(k.state, Known::State::Name);
  // The control byte becomes the four characters \x01, the backslash is doubled and the final dot
  // goes. Angle brackets stay, because escaping for HTML is left to the page.
  EXPECT_EQ(k.name, "ae-1.<b>r01</b>\\x01\\\\.example.net");
  // Stops one second short of the lifetime of a found name; the two seconds added later land one
  // second past it.
  now += options.named - std::chrono::seconds(1);
  EXPECT_EQ(names->Ask(a).state, Known::State::Name);
  EXPECT_EQ(lookup.asked.size(), 1u);
  now += std::chrono::seconds(2);
  EXPECT_EQ(names->Ask(a).state, Known::State::Pending);  // expired: asked again
  EXPECT_EQ(lookup.asked.size(), 2u);

  // No answer is kept a short while only.
  const Address16 b = *ParseAddress("203.0.113.2");
  names->Ask(b);
  // An answer left as constructed counts as a failure, kept for options.failed and then asked
  // again.
  lookup.asked.back().second(dns::ReverseAnswer{});
  EXPECT_EQ(names->Ask(b).state, Known::State::None);
  now += options.failed + std::chrono::seconds(1);
  EXPECT_EQ(names->Ask(b).state, Known::State::Pending);

  // Bounded: the oldest go first; an answer for one gone is dropped.
  for (const char* text : {"203.0.113.3", "203.0.113.4", "203.0.113.5"}) names->Ask(*ParseAddress(text));
  // Five different addresses have been asked by now, against a limit of three.
  EXPECT_LE(names->Size(), 3u);
  // Calls every callback gathered so far, including two that were already used and those whose
  // entries are gone. None of them may push the cache over its limit.
  for (auto& [address, done] : lookup.asked) done(dns::ReverseAnswer{dns::ReverseAnswer::Kind::NoName, {}});
  EXPECT_LE(names->Size(), 3u);
}

TEST(ReverseNames, ANameIsBoundedInLength) {
  // The dots come on top of the limit, so a shortened name is kMaxNameText + 3 characters long.
  EXPECT_EQ(dns::NameText(std::string(300, 'a')), std::string(dns::kMaxNameText, 'a') + "...");
  EXPECT_EQ(dns::NameText("r1.example.net."), "r1.example.net");
  // A space is byte 0x20 and \xe4 is outside ASCII; both are written out as hex escapes.
  EXPECT_EQ(dns::NameText("a b\xe4"), "a\\x20b\\xe4");
}

// Names a test hands out: absent ones are on their way.
struct FakeNames {
  std::map<Address16, Known> known;
  // The lambda reads the map through this at each question, so names added later are seen by a run
  // already under way. The fake must outlive the run.
  std::shared_ptr<RunNames> Run(std::chrono::milliseconds wait = kNameWait) {
    return std::make_shared<RunNames>(
        [this](const Address16& a) {
          const auto it = known.find(a);
          return it == known.end() ? Known{} : it->second;
        },
        wait);
  }
  // Replaces an earlier entry for the same address, so calling it again is harmless.
  void Name(const char* address, std::string name) {
    known[*ParseAddress(address)] = Known{Known::State::Name, std::move(name)};
  }
};

tools::ToolRequest request(tools::Tool tool, const char* address) {
  tools::ToolRequest r;
  r.tool = tool;
  r.address = address;
  return r;
}

TEST(NamesOnPages, HopsShowNameAndAddressAndALateNameComesInALaterRow) {
  FakeNames fake;
  fake.Name("203.0.113.1", "ae-1.r01.<lax>.example.net");
  ToolPageOptions options;
  options.names = fake.Run();
  options.targetName = "www.example.cn";
  ToolPage page(request(tools::Tool::Traceroute, "198.51.100.9"), nullptr, options);
  EXPECT_TRUE(has(page.Head(), "<h1>Traceroute www.example.cn (198.51.100.9)</h1>"));

  page.Prepare(" 1  203.0.113.1  0.5 ms");
  // The name was known before Prepare asked for it, so there is nothing to wait for.
  EXPECT_FALSE(page.NamesWaiting());
  const std::string first = page.Line(" 1  203.0.113.1  0.5 ms");
  // Markup characters from the network are escaped when the row is rendered.
  EXPECT_TRUE(has(first, "<td class=\"a\">ae-1.r01.&lt;lax&gt;.example.net (203.0.113.1)</td>")) << first;

  // Asked, not come: the stream waits while it may.
  page.Prepare(" 2  203.0.113.2  1.5 ms");
  EXPECT_TRUE(page.NamesWaiting());
  // Line does not wait by itself: called while the name is still out, it writes the row with the
  // address alone.
  const std::string second = page.Line(" 2  203.0.113.2  1.5 ms");
  EXPECT_TRUE(has(second, "<td class=\"a\">203.0.113.2</td>")) << second;
  // It comes; the next row brings it.
  fake.Name("203.0.113.2", "core-2.example.net");
  // NamesWaiting looks at the names again, so the arrival ends the wait before its time is up.
  EXPECT_FALSE(page.NamesWaiting());
  const std::string third = page.Line(" 3  198.51.100.9  2.5 ms");
  EXPECT_TRUE(has(third, "<tr class=\"late\">")) << third;
  EXPECT_TRUE(has(third, "第 2 跳 core-2.example.net (203.0.113.2)")) << third;
  // The late name's row comes before the row of the line that brought it.
  EXPECT_LT(third.find("late"), third.find("<td class=\"n\">3</td>"));
  const std::string foot = page.Foot(RunEnd::Finished);
  EXPECT_FALSE(has(foot, "<tr class=\"late\">"));  // said once
  EXPECT_TRUE(has(foot, "目标: www.example.cn (198.51.100.9)\n")) << foot;
  // The text part is put together at the end, so hop 2 has its name there although its table row
  // was written without it.
  EXPECT_TRUE(has(foot, "core-2.example.net (203.0.113.2)")) << foot;
  EXPECT_TRUE(has(foot, "ae-1.r01.&lt;lax&gt;.example.net (203.0.113.1)")) << foot;
}

TEST(NamesOnPages, OneMissedWaitEndsTheWaitsOfTheRun) {
  FakeNames fake;
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  RunNames names(
      [&](const Address16& a) {
        const auto it = fake.known.find(a);
        return it == fake.known.end() ? Known{} : it->second;
      },
      kNameWait, [&] { return now; });
  // The first name found pending starts the run's wait.
  EXPECT_TRUE(names.Name("203.0.113.1").pending);
  EXPECT_TRUE(names.Waiting());
  // Exactly kNameWait later the wait already counts as over.
  now += kNameWait;
  EXPECT_FALSE(names.Waiting());
  // A slow server: later rows do not wait, and their names still show once come.
  EXPECT_TRUE(names.Name("203.0.113.2").pending);
  EXPECT_FALSE(names.Waiting());
  fake.Name("203.0.113.2", "late.example.net");
  EXPECT_EQ(names.Name("203.0.113.2").name, "late.example.net");
  // Text that does not parse as an address is never looked up, so it can't hold up the stream.
  EXPECT_FALSE(names.Name("not an address").pending);
}

TEST(NamesOnPages, AWaitEndsAfterItsTimeAndNamesOffShowAddressesAlone) {
  FakeNames fake;
  ToolPageOptions options;
  options.names = fake.Run(std::chrono::milliseconds(0));
  ToolPage page(request(tools::Tool::Traceroute, "198.51.100.9"), nullptr, options);
  page.Prepare(" 1  203.0.113.7  0.5 ms");
  EXPECT_FALSE(page.NamesWaiting());  // its time is up at once

  fake.Name("198.51.100.9", "target.example.net");
  // Built without options, so it has no source of names and must show the bare address even though
  // the fake now knows one.
  ToolPage off(request(tools::Tool::Ping, "198.51.100.9"), nullptr);
  off.Head();
  off.Line("64 bytes from 198.51.100.9: icmp_seq=1 ttl=57 time=1.00 ms");
  const std::string foot = off.Foot(RunEnd::Finished);
  EXPECT_TRUE(has(foot, "目标: 198.51.100.9\n")) << foot;
  EXPECT_FALSE(has(foot, "target.example.net"));

  ToolPageOptions on;
  on.names = fake.Run();
  ToolPage ping(request(tools::Tool::Ping, "198.51.100.9"), nullptr, on);
  ping.Head();
  // No target name was given here, so the target line takes the reverse name of the address.
  EXPECT_TRUE(has(ping.Foot(RunEnd::Finished), "目标: target.example.net (198.51.100.9)\n"));

  // Loopback is never asked: its name is the machine's own.
  ToolPageOptions loop;
  loop.names = fake.Run();
  ToolPage local(request(tools::Tool::Traceroute, "127.0.0.1"), nullptr, loop);
  local.Prepare(" 1  127.0.0.1  0.05 ms");
  EXPECT_FALSE(local.NamesWaiting());
}

TEST(NamesOnPages, MtrSnapshotsShowNamesThatCameSinceTheLastOne) {
  FakeNames fake;
  fake.Name("203.0.113.1", "edge-1.example.net");
  tools::ToolRequest r = request(tools::Tool::Mtr, "198.51.100.9");
  r.options.rounds = 2;
  ToolPageOptions options;
  options.names = fake.Run();
  ToolPage page(r, nullptr, options);
  page.Head();
  std::vector<std::string> snaps;
  for (int round = 1; round <= 2; ++round) {
    page.Line(tools::MtrRoundStartLine(round, 2));
    page.Line(" 1  203.0.113.1  5.1 ms");
    page.Line(" 2  198.51.100.9  9.4 ms");
    // The round's end line is what returns the snapshot; the target's name is added just after it.
    // Snapshot 1 therefore lacks the name and snapshot 2 has it, and setting it again in round 2
    // changes nothing.
    snaps.push_back(page.Line(tools::MtrRoundEndLine(round)));
    fake.Name("198.51.100.9", "target.example.net");
  }
  EXPECT_TRUE(has(snaps[0], "edge-1.example.net (203.0.113.1)")) << snaps[0];
  EXPECT_TRUE(has(snaps[0], "<br>") || has(snaps[0], ">198.51.100.9<")) << snaps[0];
  EXPECT_FALSE(has(snaps[0], "target.example.net"));
  EXPECT_TRUE(has(snaps[1], "target.example.net (198.51.100.9)")) << snaps[1];
  const std::string foot = page.Foot(RunEnd::Finished);
  EXPECT_TRUE(has(foot, "目标: target.example.net (198.51.100.9)\n")) << foot;
  EXPECT_FALSE(has(foot, "<section class=\"snap\">"));  // nothing new to show
}

TEST(NamesOnPages, ANameThatCameAfterMtrsLastSnapshotGetsOneMore) {
  FakeNames fake;
  tools::ToolRequest r = request(tools::Tool::Mtr, "198.51.100.9");
  r.options.rounds = 1;
  ToolPageOptions options;
  options.names = fake.Run();
  ToolPage page(r, nullptr, options);
  page.Head();
  page.Line(tools::MtrRoundStartLine(1, 1));
  page.Line(" 1  203.0.113.1  5.1 ms");
  // The last round ends before the name is there, and no further row will come to bring it.
  EXPECT_FALSE(has(page.Line(tools::MtrRoundEndLine(1)), "edge-1"));
  fake.Name("203.0.113.1", "edge-1.example.net");
  const std::string foot = page.Foot(RunEnd::Finished);
  // Foot adds a snapshot because a name arrived after the last one; in the test above, where none
  // had, it adds nothing.
  EXPECT_TRUE(has(foot, "<section class=\"snap\">")) << foot;
  EXPECT_TRUE(has(foot, "<td class=\"a\">edge-1.example.net (203.0.113.1)</td>")) << foot;
}

}  // namespace
}  // namespace service::http
