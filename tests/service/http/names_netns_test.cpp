// SPDX-License-Identifier: Apache-2.0
// Names with the real pelkora-service, in a network namespace of its own
// made by this test (root only): dnsmasq on the namespace's loopback is its
// only DNS server (--dns-server), answering from the test's records alone,
// and nothing can leave the machine. Routers' names on the tool pages and
// in their text, host names as targets on the pages and the index, and a
// name that resolves to a private address refused by the public policy.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/spawn.h"
#include "tests/service/dns/dnsmasq.h"
#include "tests/service/http/own_namespace.h"
#include "tests/service/http/service_process.h"

namespace service::testing {
namespace {

using namespace std::chrono_literals;

// Starts real service processes, sends them raw HTTP requests and matches fragments of the pages
// that come back, with DNS answered by a dnsmasq on loopback. A global environment enters the
// network namespace and then starts dnsmasq; its static why and dns carry the outcome to the
// fixture, which skips or fails a test before its body runs. The tests share one data directory,
// but each starts its own service on a port the kernel picks. The order is fixed: dnsmasq and the
// services must be started after the namespace is entered, because child processes inherit it.
constexpr const char* kOwnAddress = "11.22.33.44";   // on the dummy interface; its name is edge-1.lab.test
// The address is really present in the namespace, so a listener can bind to it and a probe that
// got past the policy would connect.
constexpr const char* kPrivateAddress = "10.9.8.7";  // on it too: what inside.lab.test names
// keyed() pastes this into a URL without percent-encoding and the index test looks for it verbatim
// in HTML, so keep to letters, digits, hyphens and underscores.
constexpr const char* kKey = "pelkora-names-key_0123456789abcdefghij";

// Returns an empty string on success, otherwise the reason, which SetUp stores in why.
std::string enterNamespace() {
  return EnterOwnNamespace("pk1", {std::string(kOwnAddress) + "/24", std::string(kPrivateAddress) + "/32"});
}

// The results are static because the fixture has no pointer to this object. GoogleTest runs an
// environment's SetUp before the first suite's SetUpTestSuite, so why is settled by the time Names
// reads it.
class NamesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    why = enterNamespace();
    // Without the namespace dnsmasq must not start, as it would try to take port 53 on the
    // machine's own loopback. dns then stays null.
    if (!why.empty()) return;
    auto d = Dnsmasq::Start(
        "127.0.0.1", 53,
        {"--ptr-record=44.33.22.11.in-addr.arpa,edge-1.lab.test", "--address=/www.lab.test/11.22.33.44",
         "--address=/inside.lab.test/10.9.8.7", "--address=/v6only.lab.test/2400:3200::1",
         "--ptr-record=2.1.77.10.in-addr.arpa,r1.lab.test", "--ptr-record=2.2.77.10.in-addr.arpa,target.lab.test"});
    if (!d) {
      why = d.error().message();
      return;
    }
    dns = std::move(d).value();
  }
  // dns is static, so without this the server object would live on until static destruction.
  void TearDown() override { dns.reset(); }
  // Empty means the lab is ready; other text is the reason it is not, shown by the skip or the
  // failure.
  static inline std::string why;
  static inline std::unique_ptr<Dnsmasq> dns;
};
// The variable exists for its initializer, which registers the environment before main runs the
// tests. GoogleTest owns the object, so it must not be deleted here.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new NamesEnvironment);

// A TCP listener on one address of the namespace.
struct Listener {
  int fd = -1;
  // Stays 0 unless both bind and listen succeed, so the caller can tell failure by it.
  std::uint16_t port = 0;
  explicit Listener(const char* address) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so sin_port is 0 and the kernel picks a free port; getsockname reads the choice back
    // below.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || listen(fd, 16) != 0) return;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
  // A listening socket turns readable once a connection is waiting to be accepted, so poll answers
  // without an accept. A timeout (0) and an error (-1) both give false.
  bool Connected(std::chrono::milliseconds wait) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(wait.count())) == 1;
  }
};

bool has(const std::string& page, const std::string& text) { return page.find(text) != std::string::npos; }

class Names : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // data_ stays null here. That holds because SetUp stops each test before its body could reach
    // data_->Dir().
    if (!NamesEnvironment::why.empty()) return;
    auto d = TestData::Make();
    ASSERT_TRUE(d) << d.error().message();
    // Ownership passes to the raw static pointer, and TearDownTestSuite deletes it.
    data_ = std::move(d).value().release();
  }
  static void TearDownTestSuite() {
    delete data_;
    data_ = nullptr;
  }
  void SetUp() override {
    // Missing root skips the test, but for root a lab that could not be made is a failure, so it
    // can't go unnoticed as a skip.
    if (geteuid() != 0) GTEST_SKIP() << NamesEnvironment::why;
    ASSERT_TRUE(NamesEnvironment::why.empty()) << NamesEnvironment::why;
    // An empty why implies dns was set, so the pointer may be followed. A server that died since
    // shows up here and not as names missing from pages.
    ASSERT_TRUE(NamesEnvironment::dns->Running());
  }

  // Returns null on failure after recording it with EXPECT, since ASSERT can't be used in a
  // function that returns a value. Callers must check the pointer before using it.
  static std::unique_ptr<ServiceProcess> personal() {
    auto s = ServiceProcess::Start({"--listen", "127.0.0.1:0", "--dns-server", "127.0.0.1:53", "--data", data_->Dir()},
                                   {.key = kKey, .stderrFd = -1});
    EXPECT_TRUE(s) << s.error().message();
    return s ? std::move(s).value() : nullptr;
  }
  // `host` "": the personal service's own, 127.0.0.1:PORT.
  static std::string fetch(const ServiceProcess& s, const std::string& target, const std::string& host = "") {
    auto c = RawClient::Connect(s.Port(), "");
    EXPECT_TRUE(c) << c.error().message();
    if (!c) return "";
    // The port is known only once the service has started, so the default Host value is built
    // here.
    const std::string h = host.empty() ? "127.0.0.1:" + std::to_string(s.Port()) : host;
    // Connection: close asks the service to end the connection after its response, so the read
    // need not sit waiting for more.
    c.value()->Send("GET " + target + " HTTP/1.1\r\nHost: " + h + "\r\nConnection: close\r\n\r\n");
    return c.value()->ReadAll(20s);
  }
  // Picks the separator by whether a query is there already: "/ping/x" gets "?key=...", while
  // "/mtr/x?rounds=1" gets "&key=...".
  static std::string keyed(std::string target) {
    return target + (target.find('?') == std::string::npos ? "?" : "&") + "key=" + kKey;
  }

  static TestData* data_;
};
TestData* Names::data_ = nullptr;

TEST_F(Names, HopsAndTheTargetShowTheirNamesAndDnsZeroTurnsThemOff) {
  const auto s = personal();
  ASSERT_TRUE(s);
  // The target is an address of this very namespace, so the trace ends at hop 1 and that hop is
  // the target itself.
  std::string page = fetch(*s, keyed("/traceroute/" + std::string(kOwnAddress)));
  EXPECT_EQ(StatusOf(page), 200) << page;
  EXPECT_TRUE(has(page, "<td class=\"a\">edge-1.lab.test (11.22.33.44)</td>")) << page;
  EXPECT_TRUE(has(page, "1.|-- edge-1.lab.test (11.22.33.44)")) << page;
  EXPECT_TRUE(has(page, "共 1 跳，到达目标")) << page;

  page = fetch(*s, keyed("/traceroute/" + std::string(kOwnAddress) + "?dns=0"));
  EXPECT_EQ(StatusOf(page), 200);
  EXPECT_TRUE(has(page, "<td class=\"a\">11.22.33.44</td>")) << page;
  // Searches the whole page, so it covers the text part as well as the table.
  EXPECT_FALSE(has(page, "edge-1.lab.test")) << page;

  // MTR's snapshots, and a ping's target in its text.
  page = fetch(*s, keyed("/mtr/" + std::string(kOwnAddress) + "?rounds=1"));
  EXPECT_TRUE(has(page, "<td class=\"a\">edge-1.lab.test (11.22.33.44)</td>")) << page;
  page = fetch(*s, keyed("/tcping/" + std::string(kOwnAddress) + "?port=9"));
  EXPECT_TRUE(has(page, "目标: edge-1.lab.test (11.22.33.44) 端口 9\n")) << page;
}

TEST_F(Names, AToolPageTakesAHostNameAndRunsOnTheAddressItChose) {
  const auto s = personal();
  ASSERT_TRUE(s);
  // Asked in upper case, expected in lower case: the name is folded before it is shown.
  std::string page = fetch(*s, keyed("/traceroute/WWW.lab.test"));
  EXPECT_EQ(StatusOf(page), 200) << page;
  EXPECT_TRUE(has(page, "<h1>Traceroute www.lab.test (11.22.33.44)</h1>")) << page;
  EXPECT_TRUE(has(page, "目标: www.lab.test (11.22.33.44)\n")) << page;
  EXPECT_TRUE(has(page, "共 1 跳，到达目标")) << page;

  // Without the key: the confirmation page names the name.
  page = fetch(*s, "/ping/www.lab.test");
  EXPECT_EQ(StatusOf(page), 200);
  EXPECT_TRUE(has(page, "确认运行 Ping www.lab.test")) << page;

  // A name without an address of the page's family, or none at all: a
  // page that says so.
  for (const char* target : {"/ping/missing.lab.test", "/ping/v6only.lab.test"}) {
    SCOPED_TRACE(target);
    page = fetch(*s, keyed(target));
    // One name has no record and the other has just an IPv6 address; for an IPv4 page both end in
    // the same status and message.
    EXPECT_EQ(StatusOf(page), 422) << page;
    EXPECT_TRUE(has(page, "没有IPv4地址")) << page << s->Log();
  }
  page = fetch(*s, keyed("/ping_ipv6/v6only.lab.test"));
  EXPECT_EQ(StatusOf(page), 200) << page;
  EXPECT_TRUE(has(page, "<h1>Ping v6only.lab.test (2400:3200::1)</h1>")) << page;
}

TEST_F(Names, TheIndexTakesNamesWithPortsUrlsAndLists) {
  const auto s = personal();
  ASSERT_TRUE(s);
  // Another site's request: no DNS, and a page that offers the search.
  std::string page = fetch(*s, "/?q=www.lab.test");
  EXPECT_EQ(StatusOf(page), 200);
  EXPECT_TRUE(has(page, "主机名只在本服务自己的页面上解析")) << page;
  EXPECT_TRUE(has(page, "<input type=\"hidden\" name=\"key\" value=\"" + std::string(kKey) + "\">")) << page;
  EXPECT_FALSE(has(page, "11.22.33.44"));

  page = fetch(*s, keyed("/?q=www.lab.test%3A443"));
  EXPECT_EQ(StatusOf(page), 200);
  EXPECT_TRUE(has(page, "<title>www.lab.test (11.22.33.44) - IP地址查询</title>")) << page;
  EXPECT_TRUE(has(page, "<dt>主机名</dt><dd><code>www.lab.test</code>")) << page;
  EXPECT_TRUE(has(page, "<code>11.22.33.44</code>（IPv4）")) << page;
  // The port typed in the query is carried into the link, which keeps the name and not the
  // address. The ampersand appears as &amp; because this is an HTML attribute.
  EXPECT_TRUE(has(page, "href=\"/tcping/www.lab.test?port=443&amp;key=" + std::string(kKey) + "\"")) << page;

  page = fetch(*s, keyed("/?q=https%3A%2F%2Fv6only.lab.test%2Fa"));
  EXPECT_TRUE(has(page, "<code>2400:3200::1</code>（IPv6）")) << page;
  EXPECT_TRUE(has(page, "href=\"/ping_ipv6/v6only.lab.test?key=")) << page;

  page = fetch(*s, keyed("/?q=missing.lab.test"));
  EXPECT_EQ(StatusOf(page), 200);
  EXPECT_TRUE(has(page, "主机名 missing.lab.test 没有IPv4地址")) << page;

  // The plus is a space, which makes this a list of two. The redirect needs no key and hands the
  // name on unresolved.
  page = fetch(*s, "/?q=8.8.8.8+www.lab.test");
  EXPECT_EQ(StatusOf(page), 303);
  EXPECT_TRUE(has(page, "\r\nLocation: /api/ips?list=8.8.8.8,www.lab.test\r\n")) << page;
}

TEST_F(Names, APublicServiceRefusesANameThatResolvesToAPrivateAddress) {
  // A real listener on the refused address, so that a connection made in spite of the refusal
  // would be seen.
  Listener hidden(kPrivateAddress);
  ASSERT_NE(hidden.port, 0);
  auto s = ServiceProcess::Start(
      {"--listen", "127.0.0.1:0", "--policy", "public", "--dns-server", "127.0.0.1:53", "--data", data_->Dir()});
  ASSERT_TRUE(s) << s.error().message();
  const std::string page =
      fetch(*s.value(), "/tcping/inside.lab.test?port=" + std::to_string(hidden.port), "ip.example.org");
  EXPECT_EQ(StatusOf(page), 403) << page;
  EXPECT_TRUE(has(page, "主机名 inside.lab.test 的地址不能探测")) << page;
  // It says no more of the address than that.
  EXPECT_FALSE(has(page, kPrivateAddress)) << page;
  // Waits a little after the response, to catch a connection that arrives late.
  EXPECT_FALSE(hidden.Connected(300ms));

  const std::string index = fetch(*s.value(), "/?q=inside.lab.test", "ip.example.org");
  EXPECT_TRUE(has(index, "主机名 inside.lab.test 的地址不能探测")) << index;
  EXPECT_FALSE(has(index, kPrivateAddress)) << index;
}

// Two namespaces beyond this one, made with ip netns and removed with the
// object: a router (10.77.1.2, 10.77.2.1) and a target (10.77.2.2) behind it.
class TwoHops {
 public:
  // The process id keeps the namespace names of concurrent runs apart.
  TwoHops() : router_("pkn-r-" + std::to_string(getpid())), target_("pkn-t-" + std::to_string(getpid())) {}
  // Runs however far Make got; deleting a namespace that was never added just fails, and the
  // result is ignored. Removing a namespace destroys its veth ends and with them their peers, so
  // nt0 goes too.
  ~TwoHops() {
    RunCommand({"ip", "netns", "del", router_});
    RunCommand({"ip", "netns", "del", target_});
  }
  // Why it could not be made, or "".
  std::string Make() {
    const std::vector<std::vector<std::string>> steps = {
        {"ip", "netns", "add", router_},
        {"ip", "netns", "add", target_},
        {"ip", "link", "add", "nt0", "type", "veth", "peer", "name", "nr0", "netns", router_},
        {"ip", "addr", "add", "10.77.1.1/24", "dev", "nt0"},
        {"ip", "link", "set", "nt0", "up"},
        {"ip", "route", "add", "10.77.2.0/24", "via", "10.77.1.2"},
        {"ip", "-n", router_, "link", "add", "nr1", "type", "veth", "peer", "name", "nx0", "netns", target_},
        {"ip", "-n", router_, "addr", "add", "10.77.1.2/24", "dev", "nr0"},
        {"ip", "-n", router_, "addr", "add", "10.77.2.1/24", "dev", "nr1"},
        {"ip", "-n", router_, "link", "set", "nr0", "up"},
        {"ip", "-n", router_, "link", "set", "nr1", "up"},
        {"ip", "netns", "exec", router_, "sysctl", "-q", "-w", "net.ipv4.ip_forward=1"},
        {"ip", "-n", target_, "addr", "add", "10.77.2.2/24", "dev", "nx0"},
        {"ip", "-n", target_, "link", "set", "nx0", "up"},
        {"ip", "-n", target_, "link", "set", "lo", "up"},
        {"ip", "-n", target_, "route", "add", "default", "via", "10.77.2.1"},
    };
    for (const auto& step : steps) {
      // Stops at the first failure, since later steps build on earlier ones, and returns the
      // command so the assertion shows it.
      if (RunCommand(step) != 0) {
        std::string s;
        for (const auto& a : step) s += a + " ";
        return "failed: " + s;
      }
    }
    return "";
  }

 private:
  const std::string router_;
  const std::string target_;
};

TEST_F(Names, EachHopOfARouteHasItsName) {
  // Declared before the service, so it is destroyed after it: the service stops while the route
  // still exists.
  TwoHops lab;
  ASSERT_EQ(lab.Make(), "");
  const auto s = personal();
  ASSERT_TRUE(s);
  const std::string page = fetch(*s, keyed("/traceroute/10.77.2.2"));
  EXPECT_EQ(StatusOf(page), 200) << page;
  const std::size_t first = page.find("<td class=\"a\">r1.lab.test (10.77.1.2)</td>");
  const std::size_t second = page.find("<td class=\"a\">target.lab.test (10.77.2.2)</td>");
  EXPECT_NE(first, std::string::npos) << page;
  EXPECT_NE(second, std::string::npos) << page;
  EXPECT_LT(first, second);
  // Both came in time for their rows.
  EXPECT_FALSE(has(page, "<tr class=\"late\">")) << page;
  EXPECT_TRUE(has(page, "共 2 跳，到达目标")) << page;
  EXPECT_TRUE(has(page, "1.|-- r1.lab.test (10.77.1.2)")) << page;
  EXPECT_TRUE(has(page, "2.|-- target.lab.test (10.77.2.2)")) << page;
}

}  // namespace
}  // namespace service::testing
