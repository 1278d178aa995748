// SPDX-License-Identifier: Apache-2.0
// The real pelkora-service on loopback, over real TLS where the service is
// built with it (plain HTTP otherwise, as on a Mac): the lookup contract as
// the app's own client reads it, hostile requests as raw bytes, slow and idle
// clients, tool pages against loopback targets, and the process's life.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/build_config.h"
#include "common/spawn.h"
#include "ipquery/ipquery.h"
#include "service/http/routes.h"
#include "tests/service/http/service_process.h"
#include "tests/support/cloexec.h"

namespace service::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Whether the service under test serves HTTPS: then every case runs over
// TLS, with the cases of TLS itself besides.
constexpr bool kTls = PELKORA_TEST_TLS;

// A listening TCP socket on 127.0.0.1 (port 0: any), for tcping's open port
// and for an address already in use.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  explicit Listener(std::uint16_t want = 0) {
    fd = pelkora::test::CloexecSocket(AF_INET, SOCK_STREAM);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(want);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) return;
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
};

// A port nothing listens on (bound and closed again just now).
std::uint16_t closedPort() {
  Listener l;
  return l.port;
}

// A request that asks the server to close after its reply.
std::string get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
}

class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (kTls) {
      auto certs = TestCerts::Make();
      ASSERT_TRUE(certs) << certs.error().message();
      certs_ = std::move(certs).value().release();
    }
    auto d = TestData::Make();
    ASSERT_TRUE(d) << d.error().message();
    data_ = std::move(d).value().release();
    auto s = ServiceProcess::Start(serveArgs({"--max-runs-per-client", "2", "--max-connections-per-client", "1024"}));
    ASSERT_TRUE(s) << s.error().message();
    service_ = std::move(s).value().release();
  }
  static void TearDownTestSuite() {
    if (service_ != nullptr) {
      // A clean end after all the cases above, with no sanitizer report.
      EXPECT_EQ(service_->Terminate(10s), std::optional<int>(0));
      EXPECT_EQ(service_->Log().find("Sanitizer"), std::string::npos) << service_->Log();
    }
    delete service_;
    delete data_;
    delete certs_;
  }

  // HTTPS (where built) with the public policy opened to loopback targets,
  // so that raw requests need neither a loopback Host nor the key (the
  // personal service's own checks are tested below).
  static std::vector<std::string> serveArgs(std::vector<std::string> more, const std::string& listen = "127.0.0.1:0") {
    std::vector<std::string> args = {"--listen", listen, "--data", data_->Dir(), "--policy", "public"};
    if (kTls) args.insert(args.end(), {"--cert", certs_->Cert(), "--key", certs_->Key()});
    if (listen.starts_with("127."))
      args.insert(args.end(), {"--allow-target", "127.0.0.0/8", "--allow-target", "::1/128"});
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  static std::unique_ptr<RawClient> connect(std::uint16_t port = 0, const std::string& host = "127.0.0.1") {
    auto c = RawClient::Connect(port != 0 ? port : service_->Port(), kTls ? certs_->CA() : "", host);
    EXPECT_TRUE(c) << c.error().message();
    return c ? std::move(c).value() : nullptr;
  }

  // One request on a fresh connection; the whole reply.
  static std::string fetch(const std::string& request, std::uint16_t port = 0) {
    auto c = connect(port);
    if (!c) return "";
    c->Send(request);
    return c->ReadAll(15s);
  }

  static ipquery::Client client() {
    ipquery::ClientOptions o;
    o.baseURL = std::string(kTls ? "https" : "http") + "://127.0.0.1:" + std::to_string(service_->Port()) + "/";
    if (kTls) o.caFile = certs_->CA();
    o.timeout = 5s;
    return ipquery::Client(o);
  }

  static TestCerts* certs_;
  static TestData* data_;
  static ServiceProcess* service_;
};
TestCerts* ServiceTest::certs_ = nullptr;
TestData* ServiceTest::data_ = nullptr;
ServiceProcess* ServiceTest::service_ = nullptr;

TEST_F(ServiceTest, LookupContractAsTheAppReadsIt) {
  auto c = client();
  struct Want {
    const char* address;
    std::int64_t ret;
    const char* country;
    const char* city;
    const char* isp;
  };
  const std::vector<Want> wants = {
      {"8.8.8.8", 0, "美国", "", "Level3"},
      {"192.168.1.1", 0, "", "内网IP", "内网IP"},
      {"127.0.0.1", 0, "", "内网IP", "内网IP"},
      {"::ffff:192.168.1.1", 0, "", "内网IP", "内网IP"},  // dotted tail: the IPv4 data answers
      {"::FFFF:C0A8:0101", 0, "", "内网IP", "内网IP"},    // the same in upper-case hex
      {"::1", 0, "", "内网IP", "内网IP"},
      {"0:0:0:0:0:0:0:1", 0, "", "内网IP", "内网IP"},
      {"2400:3200::1", 0, "中国", "杭州市", "阿里云"},
      {"2400:3200::ABCD", 0, "中国", "杭州市", "阿里云"},
      {"2400:3200::0.0.0.1", 0, "中国", "杭州市", "阿里云"},
      {"2400:3200:0:0:0:0:0:1", 0, "中国", "杭州市", "阿里云"},
      {"::", 2, "", "", ""},
      {"1.2.3.4", 2, "", "", ""},
      {"2001:db8::1", 2, "", "", ""},
      {"not-an-ip", 1, "", "", ""},
      {"1.2.3", 1, "", "", ""},
      {"08.8.8.8", 1, "", "", ""},
      {"[::1]", 1, "", "", ""},
      {"%3A%3A1", 1, "", "", ""},
      {"fe80::1%25eth0", 1, "", "", ""},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.address);
    auto info = c.Get(w.address);
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info.value().Ret, w.ret);
    EXPECT_EQ(info.value().Data.Country, w.country);
    EXPECT_EQ(info.value().Data.City, w.city);
    EXPECT_EQ(info.value().Data.ISP, w.isp);
  }
  // The replies carry the AS too, which the app's client above reads past.
  const std::string reply = fetch(get("/api/ip/8.8.8.8"));
  EXPECT_NE(reply.find(R"("asn":15169)"), std::string::npos) << reply;
  EXPECT_NE(reply.find(R"("as_name":"Google LLC")"), std::string::npos) << reply;
}

TEST_F(ServiceTest, AListOfAddressesIsAnsweredInOrderLikeSingleLookups) {
  const std::string reply = fetch(get("/api/ips?list=8.8.8.8,x,2400:3200::1,1.2.3.4"));
  EXPECT_EQ(StatusOf(reply), 200);
  EXPECT_NE(reply.find("application/json"), std::string::npos);
  const auto body = reply.substr(reply.find("\r\n\r\n") + 4);
  std::string want = "[";
  for (const char* a : {"8.8.8.8", "x", "2400:3200::1", "1.2.3.4"}) {
    const std::string one = fetch(get(std::string("/api/ip/") + a));
    want += (want.size() > 1 ? "," : "") + one.substr(one.find("\r\n\r\n") + 4);
  }
  EXPECT_EQ(body, want + "]");
  EXPECT_EQ(StatusOf(fetch(get("/api/ips"))), 400);

  // A hundred of the longest IPv6 texts: in the target, and as a POST body
  // of lines or a JSON array, each answered as the single lookup is.
  const std::string longest = "2400:3200:ffff:ffff:ffff:ffff:255.255.255.255";
  const std::string one = fetch(get("/api/ip/" + longest));
  std::string hundred = "[";
  std::string target = "/api/ips?list=", lines, array = "[";
  for (int i = 0; i < 100; ++i) {
    hundred += (i ? "," : "") + one.substr(one.find("\r\n\r\n") + 4);
    target += (i ? "%2C" : "") + longest;
    lines += longest + "\n";
    array += std::string(i ? "," : "") + "\"" + longest + "\"";
  }
  hundred += "]";
  array += "]";
  const auto post = [](const std::string& b) {
    return "POST /api/ips HTTP/1.1\r\nHost: t\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(b.size()) + "\r\nConnection: close\r\n\r\n" + b;
  };
  for (const std::string& request : {get(target), post(lines), post(array)}) {
    SCOPED_TRACE(request.substr(0, 40));
    const std::string got = fetch(request);
    EXPECT_EQ(StatusOf(got), 200) << got.substr(0, 300);
    EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), hundred);
  }
  // One more is refused; so is a body past the bound, and a method the
  // list does not take (the refusal names the ones it does).
  EXPECT_EQ(StatusOf(fetch(post(lines + "1.1.1.1\n"))), 400);
  EXPECT_EQ(StatusOf(fetch(post(std::string(service::http::kMaxListBody + 1, '\n')))), 413);
  const std::string put = fetch("PUT /api/ips HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(StatusOf(put), 405);
  EXPECT_NE(put.find("Allow: GET, HEAD, POST"), std::string::npos) << put;
}

TEST_F(ServiceTest, HostileRequestsGetClearAnswersAndTheServiceStaysUp) {
  struct Hostile {
    std::string request;
    int status;
    const char* body;  // a text the reply holds
  };
  const std::vector<Hostile> cases = {
      {get("/api/ip/.."), 200, "\"ret\":1"},
      {get("/api/ip/%2e%2e"), 200, "\"ret\":1"},
      {get("/api/ip/%38.8.8.8"), 200, "\"ret\":1"},
      {get("/api/ip/[::1]"), 200, "\"ret\":1"},
      {get("/api/ip/fe80::1%25eth0"), 200, "\"ret\":1"},
      {get("/api/ip/-n8.8.8.8"), 200, "\"ret\":1"},
      {get("/../../etc/passwd"), 404, "404"},
      {get("/%2e%2e/%2e%2e/etc/passwd"), 404, "404"},
      {get("/ping/-c1000"), 404, "404"},
      {get("/ping/--help"), 404, "404"},
      {get("/ping/::1"), 400, "IPv6"},
      {get("/ping_ipv6/127.0.0.1"), 400, "IPv4"},
      {get("/tcping/127.0.0.1?port=99999"), 400, "端口"},
      {get("/mtr/-c1000"), 404, "404"},
      {get("/mtr/--report"), 404, "404"},
      {get("/mtr/::1"), 400, "IPv6"},
      {get("/mtr_ipv6/127.0.0.1"), 400, "IPv4"},
      {get("/mtr/127.0.0.1?rounds=31"), 400, "轮数"},
      {get("/mtr/127.0.0.1?rounds=1;id"), 400, "轮数"},
      {get("/mtr/127.0.0.1?rounds=%31"), 400, "轮数"},
      {get("/mtr/127.0.0.1?format=%3Cscript%3E"), 400, "format"},
      {get("/api/ip/" + std::string(3000, '1')), 414, "414"},
      {get("/" + std::string(9000, 'a')), 431, "431"},
      {std::string("GET /api/ip/8.8.8.8\0 HTTP/1.1\r\nHost: t\r\n\r\n", 42), 400, "400"},
      {"GET /api/ip/8.8.8.8\r\nX: 1 HTTP/1.1\r\nHost: t\r\n\r\n", 400, "400"},
      {"POST /api/ip/8.8.8.8 HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc", 405, "405"},
      {"DELETE / HTTP/1.1\r\nHost: t\r\n\r\n", 405, "405"},
      {"GET /api/ip/1.1.1.1%0d%0aSet-Cookie:x HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", 200, "\"ret\":1"},
      {"POST / HTTP/1.1\r\nHost: t\r\nContent-Length: 100000\r\n\r\n", 413, "413"},
      {"NOT HTTP AT ALL\r\n\r\n", 400, "400"},
  };
  for (const Hostile& h : cases) {
    SCOPED_TRACE(h.request.substr(0, 60));
    const std::string reply = fetch(h.request);
    EXPECT_EQ(StatusOf(reply), h.status) << reply.substr(0, 200);
    EXPECT_NE(reply.find(h.body), std::string::npos) << reply.substr(0, 400);
    EXPECT_EQ(reply.find("Set-Cookie"), std::string::npos);
  }
  // No tool ran for any of them, and the service still answers.
  EXPECT_TRUE(service_->Children().empty());
  EXPECT_EQ(StatusOf(fetch(get("/healthz"))), 200);
}

TEST_F(ServiceTest, EveryReplyCarriesTheSecurityHeaders) {
  for (const char* target : {"/", "/healthz", "/api/ip/8.8.8.8", "/api/version", "/nope"}) {
    const std::string reply = fetch(get(target));
    SCOPED_TRACE(target);
    EXPECT_NE(reply.find("Content-Security-Policy: default-src 'none'"), std::string::npos);
    EXPECT_NE(reply.find("X-Content-Type-Options: nosniff"), std::string::npos);
    EXPECT_NE(reply.find("Referrer-Policy: no-referrer"), std::string::npos);
    EXPECT_NE(reply.find("X-Frame-Options: DENY"), std::string::npos);
    // Over TLS only: plain HTTP cannot promise HTTPS.
    EXPECT_EQ(reply.find("Strict-Transport-Security: max-age=31536000\r\n") != std::string::npos, kTls);
    // No other origin may read anything.
    EXPECT_EQ(reply.find("Access-Control-Allow-Origin"), std::string::npos);
  }
  const std::string json = fetch(get("/api/version"));
  EXPECT_NE(json.find("Content-Type: application/json; charset=utf-8"), std::string::npos);
  EXPECT_NE(json.find("\"version\":\"" + std::string(pelkora::kVersion) + "\""), std::string::npos);
}

TEST_F(ServiceTest, HeadAnswersWithoutABodyAndKeepAliveServesSeveralRequests) {
  const std::string full = fetch(get("/api/ip/8.8.8.8"));
  const std::size_t body = full.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  const std::string length = "Content-Length: " + std::to_string(full.size() - body - 4) + "\r\n";
  auto c = connect();
  ASSERT_TRUE(c);
  c->Send("HEAD /api/ip/8.8.8.8 HTTP/1.1\r\nHost: t\r\n\r\nGET /healthz HTTP/1.1\r\nHost: t\r\n\r\n" +
          get("/api/ip/abc"));
  const std::string replies = c->ReadUntil("\"ret\":1", 10s);
  EXPECT_EQ(StatusOf(replies), 200);
  EXPECT_EQ(replies.find(length), replies.find("Content-Length: "));  // of the body HEAD did not send
  const std::size_t second = replies.find("HTTP/1.1 200", 1);
  ASSERT_NE(second, std::string::npos);
  EXPECT_EQ(replies.substr(second).find("ok"), replies.substr(second).find("\r\n\r\n") + 4);
  EXPECT_NE(replies.find("\"ret\":1"), std::string::npos);
}

TEST_F(ServiceTest, SlowAndIdleClientsDoNotDelayOthers) {
  // 200 connections that never send, 20 that drip a header a byte at a
  // time, and 20 that stop half way through the TLS handshake (bytes that a
  // plain service reads as a request that never ends).
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 200; ++i) {
    auto c = RawClient::Connect(service_->Port(), "");
    ASSERT_TRUE(c);
    idle.push_back(std::move(c).value());
  }
  std::vector<std::unique_ptr<RawClient>> drippers;
  for (int i = 0; i < 20; ++i) {
    auto c = connect();
    ASSERT_TRUE(c);
    drippers.push_back(std::move(c));
  }
  std::atomic<bool> stop{false};
  std::thread drip([&] {
    const std::string header = get("/healthz");
    for (std::size_t k = 0; k < header.size() - 2 && !stop; ++k) {
      for (auto& d : drippers) d->Send(header.substr(k, 1));
      std::this_thread::sleep_for(100ms);
    }
  });
  for (auto& c : idle) {
    if (&c - &idle[0] < 20) c->Send(std::string("\x16\x03\x01\x02\x00\x01", 6));
  }
  const auto start = Clock::now();
  for (int i = 0; i < 5; ++i) {
    auto info = client().Get("8.8.8.8");
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info.value().Ret, 0);
  }
  // Generous: the point is that no request waits for the slow ones' 10 s.
  EXPECT_LT(Clock::now() - start, 5s);
  stop = true;
  drip.join();
}

TEST_F(ServiceTest, PingStreamsLinesAsTheyComeForBothFamilies) {
  for (const char* target : {"/ping/127.0.0.1", "/ping_ipv6/::1"}) {
    SCOPED_TRACE(target);
    auto c = connect();
    ASSERT_TRUE(c);
    c->Send(get(target));
    std::string page = c->ReadUntil(kFirstRow, 10s);
    ASSERT_NE(page.find(kFirstRow), std::string::npos) << page;
    // The first reply line arrived while the run (four echoes) still goes on.
    EXPECT_EQ(page.find("</html>"), std::string::npos);
    EXPECT_NE(page.find("Transfer-Encoding: chunked"), std::string::npos);
    EXPECT_NE(page.find("Cache-Control: no-store"), std::string::npos);
    EXPECT_NE(page.find("X-Accel-Buffering: no"), std::string::npos);
    page = c->ReadAll(15s);
    EXPECT_NE(page.find("运行结束"), std::string::npos);
    EXPECT_NE(page.find("\r\n0\r\n\r\n"), std::string::npos);  // the last chunk
  }
}

TEST_F(ServiceTest, TcpingReachesAnOpenPortAndReportsAClosedOne) {
  Listener open;
  ASSERT_NE(open.port, 0);
  std::string page = fetch(get("/tcping/127.0.0.1?port=" + std::to_string(open.port)));
  EXPECT_EQ(StatusOf(page), 200);
  EXPECT_NE(page.find("运行结束"), std::string::npos) << page;
  const std::string refused = fetch(get("/tcping/127.0.0.1?port=" + std::to_string(closedPort())));
  EXPECT_NE(refused.find("连接被拒绝"), std::string::npos) << refused;
  EXPECT_NE(page, refused);
}

TEST_F(ServiceTest, AClientThatVanishesMidStreamTakesItsRunWithIt) {
  auto c = connect();
  ASSERT_TRUE(c);
  c->Send(get("/ping/127.0.0.1"));
  ASSERT_NE(c->ReadUntil(kFirstRow, 10s).find(kFirstRow), std::string::npos);
  const auto children = service_->Children();
  ASSERT_EQ(children.size(), 1u);
  c->Abort();
  const auto end = Clock::now() + 3s;
  while (!service_->Children().empty() && Clock::now() < end) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(service_->Children().empty());
  EXPECT_NE(kill(children[0], 0), 0);  // killed and reaped
}

TEST_F(ServiceTest, RunsBeyondTheCapAreRefused) {
  std::vector<std::unique_ptr<RawClient>> running;
  for (int i = 0; i < 2; ++i) {
    auto c = connect();
    ASSERT_TRUE(c);
    c->Send(get("/ping/127.0.0.1"));
    ASSERT_NE(c->ReadUntil("<tbody>", 10s).find("<tbody>"), std::string::npos);
    running.push_back(std::move(c));
  }
  const std::string third = fetch(get("/ping/127.0.0.1"));
  EXPECT_EQ(StatusOf(third), 429);
  EXPECT_NE(third.find("Retry-After"), std::string::npos);
  for (auto& c : running) c->Abort();
}

TEST_F(ServiceTest, TheLogHidesAddresses) {
  fetch(get("/api/ip/203.0.113.77"));
  const std::string log = service_->Log();
  EXPECT_NE(log.find("GET /api/ip/<address> 200"), std::string::npos) << log;
  EXPECT_EQ(log.find("203.0.113.77"), std::string::npos);
}

TEST_F(ServiceTest, BoundsEndRunsAndTheFootSaysWhy) {
  // The run bound is --run-timeout on top of the series asked for (the
  // bound ending a run: netns_test.cpp): three pings a second apart outlast
  // one second and end whole.
  auto s = ServiceProcess::Start(serveArgs({"--run-timeout", "1"}));
  ASSERT_TRUE(s) << s.error().message();
  std::string page = fetch(get("/ping/127.0.0.1?count=3&interval=1"), s.value()->Port());
  EXPECT_NE(page.find("运行结束"), std::string::npos) << page;
  EXPECT_NE(page.find("<td class=\"n\">3</td>"), std::string::npos);
  EXPECT_TRUE(s.value()->Children().empty());

  s = ServiceProcess::Start(serveArgs({"--max-output", "1024"}));
  ASSERT_TRUE(s) << s.error().message();
  page = fetch(get("/traceroute/127.0.0.1"), s.value()->Port());
  // traceroute to loopback says less than 1 KiB: the cap is not reached.
  EXPECT_NE(page.find("运行结束"), std::string::npos) << page;
  // Its one hop, located from the data, and the route's summary.
  EXPECT_NE(page.find("<td class=\"a\">127.0.0.1</td><td class=\"t\">"), std::string::npos) << page;
  EXPECT_NE(page.find("<td class=\"l\">内网</td>"), std::string::npos);
  EXPECT_NE(page.find("共 1 跳，到达目标"), std::string::npos);
}

// Each option of the pages' forms reaches its tool on the real service
// (public, so its tighter bounds apply), and each form shows the values in
// force; a value past the public bound is refused with the bound.
TEST_F(ServiceTest, EachFormOptionReachesItsToolWithinThePublicBounds) {
  const auto rows = [](const std::string& page, const std::string& row) {
    int n = 0;
    for (std::size_t at = page.find(row); at != std::string::npos; at = page.find(row, at + 1)) ++n;
    return n;
  };
  const auto start = std::chrono::steady_clock::now();
  std::string page = fetch(get("/ping/127.0.0.1?count=3&interval=1.5&size=1472"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);  // two intervals of 1.5 s
  EXPECT_EQ(rows(page, "<tr class=\"ok\">"), 3) << page;
  EXPECT_NE(page.find("3 次回显，间隔 1.5 秒，每次 1472 字节"), std::string::npos) << page;
  EXPECT_NE(page.find("name=\"count\" min=\"1\" max=\"20\" step=\"1\" value=\"3\""), std::string::npos) << page;
  EXPECT_NE(page.find("name=\"interval\" min=\"1\" max=\"10\" step=\"any\" value=\"1.5\""), std::string::npos);
  EXPECT_NE(page.find("name=\"size\" min=\"16\" max=\"1472\" step=\"1\" value=\"1472\""), std::string::npos);
  EXPECT_NE(page.find("参数: 3 次，间隔 1.5 秒，1472 字节"), std::string::npos);

  Listener open;
  ASSERT_NE(open.port, 0);
  const std::string port = std::to_string(open.port);
  page = fetch(get("/tcping/127.0.0.1?port=" + port + "&count=2"));
  EXPECT_EQ(rows(page, "<tr class=\"ok\">"), 2) << page;
  EXPECT_NE(page.find("2 次 TCP 连接"), std::string::npos) << page;
  EXPECT_NE(page.find("name=\"port\" min=\"1\" max=\"65535\" step=\"1\" value=\"" + port + "\""), std::string::npos);

  // Three probes per hop: three times in the hop's row, by each protocol.
  for (const std::string protocol : {"udp", "icmp", "tcp"}) {
    SCOPED_TRACE(protocol);
    page = fetch(get("/traceroute/127.0.0.1?protocol=" + protocol + "&port=" + port + "&probes=3"));
    EXPECT_NE(page.find("共 1 跳，到达目标"), std::string::npos) << page;
    EXPECT_EQ(rows(page, " ms<br>"), 2) << page;
    EXPECT_NE(page.find("<option value=\"" + protocol + "\" selected>"), std::string::npos);
  }
  // Two rounds of two ICMP probes: four sent to the one hop.
  page = fetch(get("/mtr/127.0.0.1?rounds=2&probes=2&protocol=icmp&interval=1"));
  EXPECT_NE(page.find("已完成 2 / 2 轮"), std::string::npos) << page;
  EXPECT_NE(page.find("<td class=\"loss\">0%</td><td>4</td>"), std::string::npos) << page;
  EXPECT_NE(page.find("name=\"rounds\" min=\"1\" max=\"20\" step=\"1\" value=\"2\""), std::string::npos);

  const struct {
    const char* target;
    const char* reason;
  } refused[] = {
      {"/ping/127.0.0.1?count=21", "次数必须是1到20之间的整数。"},
      {"/ping/127.0.0.1?interval=0.2", "间隔必须在1到10秒之间，最多三位小数。"},
      {"/ping_ipv6/::1?size=1453", "大小（字节）必须是16到1452之间的整数。"},
      {"/tcping/127.0.0.1?count=21", "次数必须是1到20之间的整数。"},
      {"/traceroute/127.0.0.1?probes=4", "每跳探测数必须是1到3之间的整数。"},
      {"/traceroute/127.0.0.1?protocol=gre", "协议只能是 udp、icmp 或 tcp。"},
      {"/mtr/127.0.0.1?rounds=21", "轮数必须是1到20之间的整数。"},
      {"/mtr/127.0.0.1?interval=0.5", "间隔必须在1到10秒之间，最多三位小数。"},
  };
  for (const auto& r : refused) {
    page = fetch(get(r.target));
    EXPECT_EQ(StatusOf(page), 400) << r.target;
    EXPECT_NE(page.find(r.reason), std::string::npos) << page;
  }
  EXPECT_TRUE(service_->Children().empty());
}

// MTR's rounds run in the round driver's process group: the run bound and
// the output cap end the whole group, the caps count an MTR run as a run,
// and ?format=text answers the plain text alone.
TEST_F(ServiceTest, MtrRunsUnderTheBoundsOfEveryTool) {
  std::string page = fetch(get("/mtr/127.0.0.1?rounds=3"));
  EXPECT_EQ(StatusOf(page), 200);
  EXPECT_NE(page.find("已完成 3 / 3 轮"), std::string::npos) << page;
  EXPECT_NE(page.find("共 1 跳，3 轮，到达目标。"), std::string::npos) << page;
  page = fetch(get("/mtr_ipv6/::1?rounds=2&format=text"));
  EXPECT_NE(page.find("Content-Type: text/plain; charset=utf-8"), std::string::npos) << page;
  EXPECT_NE(page.find("工具: MTR\n目标: ::1\n时间: "), std::string::npos) << page;
  EXPECT_NE(page.find("  1.|-- ::1 "), std::string::npos) << page;
  EXPECT_EQ(page.find("<"), std::string::npos) << page;

  std::vector<std::unique_ptr<RawClient>> running;
  for (int i = 0; i < 2; ++i) {
    auto c = connect();
    ASSERT_TRUE(c);
    c->Send(get("/mtr/127.0.0.1"));
    ASSERT_NE(c->ReadUntil("class=\"snap\"", 10s).find("class=\"snap\""), std::string::npos);
    running.push_back(std::move(c));
  }
  EXPECT_EQ(StatusOf(fetch(get("/mtr/127.0.0.1"))), 429);
  for (auto& c : running) c->Abort();

  // A round on loopback prints about 70 bytes: twenty are more than 1 KiB.
  auto s = ServiceProcess::Start(serveArgs({"--max-output", "1024"}));
  ASSERT_TRUE(s) << s.error().message();
  {
    auto c = connect(s.value()->Port());
    ASSERT_TRUE(c);
    c->Send(get("/mtr/127.0.0.1?rounds=20&interval=1"));
    page = c->ReadAll(40s);
  }
  EXPECT_NE(page.find("输出过多"), std::string::npos) << page;
  EXPECT_TRUE(s.value()->Children().empty());
}

#if PELKORA_TEST_TLS
TEST_F(ServiceTest, APublicServiceRefusesLoopbackTargets) {
  // Listening on every address needs TLS; nothing outside reaches this
  // machine, and the request goes to loopback.
  auto s = ServiceProcess::Start(serveArgs({}, "0.0.0.0:0"));
  ASSERT_TRUE(s) << s.error().message();
  for (const char* target : {"/ping/127.0.0.1", "/mtr/127.0.0.1", "/mtr_ipv6/::1?format=text"}) {
    const std::string page = fetch(get(target), s.value()->Port());
    EXPECT_EQ(StatusOf(page), 403) << target;
  }
  EXPECT_TRUE(s.value()->Children().empty());
  EXPECT_EQ(StatusOf(fetch(get("/api/ip/8.8.8.8"), s.value()->Port())), 200);
}
#endif

TEST_F(ServiceTest, SigtermLetsTheRequestInFlightFinish) {
  auto s = ServiceProcess::Start(serveArgs({}));
  ASSERT_TRUE(s) << s.error().message();
  auto inFlight = connect(s.value()->Port());
  auto streaming = connect(s.value()->Port());
  ASSERT_TRUE(inFlight && streaming);
  streaming->Send(get("/ping/127.0.0.1"));
  ASSERT_NE(streaming->ReadUntil(kFirstRow, 10s).find(kFirstRow), std::string::npos);
  inFlight->Send("GET /api/ip/8.8.8.8 HTTP/1.1\r\nHost: t\r\n");
  std::this_thread::sleep_for(100ms);
  const auto start = Clock::now();
  kill(s.value()->Pid(), SIGTERM);
  std::this_thread::sleep_for(200ms);
  inFlight->Send("\r\n");
  const std::string reply = inFlight->ReadAll(5s);
  EXPECT_EQ(StatusOf(reply), 200);
  EXPECT_NE(reply.find("\"ret\":0"), std::string::npos);
  EXPECT_NE(reply.find("Connection: close"), std::string::npos);
  EXPECT_NE(streaming->ReadAll(5s).find("服务正在停止"), std::string::npos);
  const auto status = s.value()->Terminate(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST_F(ServiceTest, StartUpFailuresHaveTheirExitStatus) {
  std::string log;
  // Plain HTTP is for loopback only.
  EXPECT_EQ(ServiceProcess::RunToExit({"--listen", "0.0.0.0:0", "--data", data_->Dir()}, log), 1);
  EXPECT_NE(log.find("loopback"), std::string::npos) << log;
  // The address in use.
  Listener taken;
  const std::string where = "127.0.0.1:" + std::to_string(taken.port);
  EXPECT_EQ(ServiceProcess::RunToExit({"--listen", where, "--data", data_->Dir()}, log), 3);
  EXPECT_NE(log.find(where), std::string::npos) << log;
  // A bad command line.
  std::vector<std::vector<std::string>> bad = {{"--listen", "127.0.0.1"},    {"--listen", "::1:80"},
                                               {"--run-timeout", "0"},       {"--frobnicate"},
                                               {"--policy", "open"},         {"--trust-proxy", "10.0.0.1/8"},
                                               {"--client-prefix-v4", "33"}, {"--allow-target", "10.0.0.1/8"}};
  if (kTls) {
    bad.push_back({"--cert", certs_->Cert()});
    bad.push_back({"--listen", "0.0.0.0:0", "--policy", "personal", "--cert", certs_->Cert(), "--key", certs_->Key()});
  }
  for (const std::vector<std::string>& args : bad) {
    EXPECT_EQ(ServiceProcess::RunToExit(args, log), 2) << args[0];
  }
  // Bad certificate or data.
  if (kTls) {
    EXPECT_EQ(
        ServiceProcess::RunToExit(
            {"--listen", "127.0.0.1:0", "--cert", certs_->CA(), "--key", certs_->Key(), "--data", data_->Dir()}, log),
        1);
  }
  EXPECT_EQ(ServiceProcess::RunToExit({"--listen", "127.0.0.1:0", "--data", "/nonexistent"}, log), 1);
  EXPECT_EQ(ServiceProcess::RunToExit({"--version"}, log), 0);
}

// Start-up reads a file's structure only; --check-data reads it whole and
// names the damaged record's file.
TEST_F(ServiceTest, CheckDataFindsWhatStartUpDoesNotRead) {
  namespace fs = std::filesystem;
  std::string log;
  EXPECT_EQ(ServiceProcess::RunToExit({"--check-data", "--data", data_->Dir()}, log), 0) << log;

  std::string tmpl = (fs::temp_directory_path() / "pelkora-check-data.XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  fs::copy(data_->Dir(), dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  {
    // The first byte of the region strings: the start of a record.
    std::fstream f(dir / "ipv4.xdb", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(256 + 65536 * 8);
    f.put('\xff');
  }
  EXPECT_EQ(ServiceProcess::RunToExit({"--check-data", "--data", dir.string()}, log), 1);
  EXPECT_NE(log.find((dir / "ipv4.xdb").string() + ": segment entry at offset"), std::string::npos) << log;
  EXPECT_NE(log.find("not UTF-8"), std::string::npos) << log;
  {
    const auto s = ServiceProcess::Start({"--listen", "127.0.0.1:0", "--data", dir.string()});
    EXPECT_TRUE(s) << s.error().message();
  }
  fs::remove_all(dir);
}

TEST_F(ServiceTest, PlainHttpOnLoopbackAndTheLifelineEndsTheService) {
  auto s = ServiceProcess::Start({"--listen", "[::1]:0", "--data", data_->Dir()});
  ASSERT_TRUE(s) << s.error().message();
  auto c = RawClient::Connect(s.value()->Port(), "", "::1");
  ASSERT_TRUE(c) << c.error().message();
  c.value()->Send("GET /healthz HTTP/1.1\r\nHost: [::1]:" + std::to_string(s.value()->Port()) +
                  "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(StatusOf(c.value()->ReadUntil("ok", 5s)), 200);
  const auto status = s.value()->EndLifeline(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

// A personal service as Pelkora runs it: plain HTTP on loopback, with the
// key handed over on a pipe.
class PersonalService : public ServiceTest {
 protected:
  static constexpr const char* kKey = "pelkora-test-key_0123456789abcdefghij";

  void SetUp() override {
    auto s = ServiceProcess::Start({"--listen", "127.0.0.1:0", "--data", data_->Dir(), "--header-timeout", "1"},
                                   {.key = kKey, .stderrFd = -1});
    ASSERT_TRUE(s) << s.error().message();
    personal_ = std::move(s).value();
    host_ = "127.0.0.1:" + std::to_string(personal_->Port());
  }
  void TearDown() override {
    if (personal_ != nullptr) {
      EXPECT_EQ(personal_->Terminate(10s), std::optional<int>(0));
      EXPECT_EQ(personal_->Log().find("Sanitizer"), std::string::npos) << personal_->Log();
    }
  }

  std::string request(const std::string& target, const std::string& headers) {
    return "GET " + target + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n";
  }
  std::string send(const std::string& bytes, const std::string& from = "") {
    auto c = RawClient::Connect(personal_->Port(), "", "127.0.0.1", from);
    EXPECT_TRUE(c) << c.error().message();
    if (!c) return "";
    c.value()->Send(bytes);
    return c.value()->ReadAll(15s);
  }
  std::string own(const std::string& target, const std::string& more = "") {
    return send(request(target, "Host: " + host_ + "\r\n" + more));
  }

  std::unique_ptr<ServiceProcess> personal_;
  std::string host_;
};

TEST_F(PersonalService, AnswersOnlyRequestsThatNameItByALoopbackHost) {
  const std::string port = std::to_string(personal_->Port());
  const std::vector<std::pair<std::string, int>> cases = {
      {"Host: 127.0.0.1:" + port + "\r\n", 200},
      {"Host: localhost:" + port + "\r\n", 200},
      {"Host: LocalHost:" + port + "\r\n", 200},
      {"Host: [::1]:" + port + "\r\n", 200},
      {"Host: 127.0.0.1\r\n", 421},  // the port is not 80
      {"Host: 127.0.0.2:" + port + "\r\n", 421},
      {"Host: localhost.:" + port + "\r\n", 421},
      {"Host: rebind.attacker.example:" + port + "\r\n", 421},
      {"", 421},
      {"Host: 127.0.0.1:" + port + "\r\nHost: evil.example:" + port + "\r\n", 421},
  };
  for (const auto& [headers, status] : cases) {
    SCOPED_TRACE(headers);
    EXPECT_EQ(StatusOf(send(request("/healthz", headers))), status);
  }

  // The rebinding attack: a page under its own name that now points here
  // asks for a port scan and would read the result. It gets nothing, and
  // nothing connects.
  Listener target;
  const std::string rebound = send(
      request("/tcping/127.0.0.1?port=" + std::to_string(target.port) + "&key=" + kKey,
              "Host: rebind.attacker.example:" + port + "\r\nOrigin: http://rebind.attacker.example:" + port + "\r\n"));
  EXPECT_EQ(StatusOf(rebound), 421);
  EXPECT_EQ(rebound.find("连接"), std::string::npos);
  EXPECT_EQ(rebound.find("Access-Control-Allow-Origin"), std::string::npos);
  pollfd p{target.fd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 200), 0);  // no connection waits to be accepted
  EXPECT_TRUE(personal_->Children().empty());
}

TEST_F(PersonalService, RunsAToolOnlyWithItsKeyAndNeverForAnotherSite) {
  Listener target;
  pollfd p{target.fd, POLLIN, 0};
  const std::string tcping = "/tcping/127.0.0.1?port=" + std::to_string(target.port);

  // No key, a wrong key, a key of another length, or the right key on a
  // request that the browser marks as another site's: the page that asks
  // the user to confirm, and nothing runs.
  for (const auto& [path, headers] : std::vector<std::pair<std::string, std::string>>{
           {tcping, ""},
           {tcping + "&key=" + std::string(kKey).substr(1) + "x", ""},
           {tcping + "&key=short", ""},
           {tcping + "&key=" + kKey, "Sec-Fetch-Site: cross-site\r\n"},
           {tcping + "&key=" + kKey, "Sec-Fetch-Site: same-site\r\n"},
       }) {
    SCOPED_TRACE(path + " " + headers);
    const std::string page = own(path, headers);
    EXPECT_EQ(StatusOf(page), 200);
    EXPECT_NE(page.find("确认运行 Tcping 127.0.0.1"), std::string::npos) << page;
    // Its button sends the form back to this same page, with the key.
    EXPECT_NE(page.find("<form method=\"get\" action=\"/tcping/127.0.0.1\">"), std::string::npos);
    EXPECT_NE(page.find("name=\"port\" value=\"" + std::to_string(target.port) + "\""), std::string::npos);
    EXPECT_NE(page.find(std::string("name=\"key\" value=\"") + kKey + "\""), std::string::npos);
    EXPECT_NE(page.find("Cache-Control: no-store"), std::string::npos);
    EXPECT_EQ(poll(&p, 1, 100), 0);
    EXPECT_TRUE(personal_->Children().empty());
  }

  // The same for MTR: every option in force goes into the form.
  for (const std::string& headers : {std::string(), std::string("Sec-Fetch-Site: cross-site\r\n")}) {
    const std::string page =
        own("/mtr/127.0.0.1?rounds=3&protocol=icmp" + (headers.empty() ? std::string() : "&key=" + std::string(kKey)),
            headers);
    EXPECT_NE(page.find("确认运行 MTR 127.0.0.1（3 轮，间隔 1 秒，ICMP，每跳 1 个探测）"), std::string::npos) << page;
    EXPECT_NE(page.find("<form method=\"get\" action=\"/mtr/127.0.0.1\">"), std::string::npos);
    EXPECT_NE(page.find("name=\"rounds\" value=\"3\""), std::string::npos);
    EXPECT_NE(page.find("name=\"protocol\" value=\"icmp\""), std::string::npos);
    EXPECT_NE(page.find("name=\"interval\" value=\"1\""), std::string::npos);
    EXPECT_TRUE(personal_->Children().empty());
  }

  // Pelkora's own URL, as its Ping button opens it (the browser says
  // "none"), and the form's submission ("same-origin") run.
  const std::string ping = own(std::string("/ping/127.0.0.1?key=") + kKey, "Sec-Fetch-Site: none\r\n");
  EXPECT_NE(ping.find(kFirstRow), std::string::npos) << ping;
  const std::string submitted = own(tcping + "&key=" + kKey, "Sec-Fetch-Site: same-origin\r\n");
  EXPECT_NE(submitted.find("运行结束"), std::string::npos) << submitted;
  EXPECT_EQ(poll(&p, 1, 1000), 1);  // it connected

  // The index page, read only under a loopback Host, links with the key.
  const std::string index = own("/?q=8.8.8.8");
  EXPECT_NE(index.find(std::string("href=\"/ping/8.8.8.8?key=") + kKey + "\""), std::string::npos) << index;
  EXPECT_NE(index.find(std::string("href=\"/mtr/8.8.8.8?key=") + kKey + "\""), std::string::npos) << index;

  // The log holds the requests, never the key.
  const std::string log = personal_->Log();
  EXPECT_NE(log.find("GET /tcping/<address> 200"), std::string::npos) << log;
  EXPECT_EQ(log.find(kKey), std::string::npos) << log;
}

// Every tab of the user's is the same client: several runs at once are
// theirs (a public service keeps each client to two, above).
TEST_F(PersonalService, TheUsersTabsRunTogether) {
  std::vector<std::unique_ptr<RawClient>> tabs;
  for (int i = 0; i < 8; ++i) {
    auto c = RawClient::Connect(personal_->Port(), "");
    ASSERT_TRUE(c) << c.error().message();
    c.value()->Send(
        request(std::string("/ping/127.0.0.1?key=") + kKey, "Host: " + host_ + "\r\nSec-Fetch-Site: none\r\n"));
    const std::string page = c.value()->ReadUntil(kFirstRow, 10s);
    EXPECT_EQ(StatusOf(page), 200) << i << ": " << page;
    EXPECT_NE(page.find(kFirstRow), std::string::npos) << i << ": " << page;
    tabs.push_back(std::move(c).value());
  }
  // The ninth waits for one of them: the service's own cap (--max-runs).
  EXPECT_EQ(StatusOf(own(std::string("/ping/127.0.0.1?key=") + kKey, "Sec-Fetch-Site: none\r\n")), 429);
  for (auto& c : tabs) c->Abort();
}

TEST_F(PersonalService, APipelinedLeftoverIsClosedByTheHeaderDeadline) {
  auto c = RawClient::Connect(personal_->Port(), "");
  ASSERT_TRUE(c);
  const auto start = Clock::now();
  c.value()->Send("GET /healthz HTTP/1.1\r\nHost: " + host_ + "\r\n\r\nG");
  const std::string reply = c.value()->ReadAll(5s);
  EXPECT_EQ(StatusOf(reply), 200);
  EXPECT_TRUE(c.value()->Ended()) << "still open after 5 s";
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST_F(PersonalService, AtItsConnectionCapAClientsOldestQuietConnectionsGiveWay) {
  const std::string keepAlive = "GET /healthz HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n";
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 40; ++i) {
    auto c = RawClient::Connect(personal_->Port(), "", "127.0.0.1", "127.0.0.1");
    ASSERT_TRUE(c) << c.error().message();
    held.push_back(std::move(c).value());
  }
  // None has sent a byte: the eight oldest are closed to make room for the
  // newest, and the 32 left are served.
  for (int i = 0; i < 8; ++i) {
    held[static_cast<std::size_t>(i)]->ReadAll(5s);
    EXPECT_TRUE(held[static_cast<std::size_t>(i)]->Ended()) << i;
  }
  int served = 0;
  for (std::size_t i = 8; i < held.size(); ++i) {
    held[i]->Send(keepAlive);
    if (StatusOf(held[i]->ReadUntil("ok", 5s)) == 200) ++served;
    // A connection is quiet from when the service has finished its reply,
    // which this side cannot see; on a loaded machine the next one's whole
    // exchange can come first. A pause makes the first the oldest quiet.
    if (i == 8) std::this_thread::sleep_for(300ms);
  }
  EXPECT_EQ(served, 32);
  // A new one still gets in, in place of the oldest now quiet between
  // requests; and so does another client (another /32).
  EXPECT_EQ(StatusOf(send(request("/healthz", "Host: " + host_ + "\r\n"), "127.0.0.1")), 200);
  EXPECT_EQ(StatusOf(send(request("/healthz", "Host: " + host_ + "\r\n"), "127.0.0.2")), 200);
  held[8]->ReadAll(5s);
  EXPECT_TRUE(held[8]->Ended());
}

// A reader that stops reading the log must not stop the service: lookups go
// on, the lines that did not fit are counted, and the count is logged once
// the log is read again.
TEST_F(ServiceTest, AStderrNobodyReadsDoesNotStopTheService) {
  int pipeFds[2];
  ASSERT_TRUE(pelkora::MakeCloexecPipe(pipeFds));
  auto s = ServiceProcess::Start({"--listen", "127.0.0.1:0", "--data", data_->Dir(), "--policy", "public"},
                                 {.key = "", .stderrFd = pipeFds[1]});
  close(pipeFds[1]);
  ASSERT_TRUE(s) << s.error().message();
  // Far more log than the pipe and the log's queue hold together (long
  // paths make long lines), each batch pipelined on a connection of its own
  // and ending in a lookup.
  constexpr int kBatches = 40;
  constexpr int kPerBatch = 100;
  std::string batch;
  for (int i = 0; i + 1 < kPerBatch; ++i) batch += "GET /" + std::string(120, 'x') + " HTTP/1.1\r\nHost: t\r\n\r\n";
  batch += "GET /api/ip/8.8.8.8 HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
  int answered = 0;
  for (int b = 0; b < kBatches; ++b) {
    auto c = RawClient::Connect(s.value()->Port(), "");
    ASSERT_TRUE(c);
    ASSERT_TRUE(c.value()->Send(batch));
    const std::string replies = c.value()->ReadAll(10s);
    int n = 0;
    for (std::size_t at = replies.find("HTTP/1.1 "); at != std::string::npos; at = replies.find("HTTP/1.1 ", at + 1))
      ++n;
    ASSERT_EQ(n, kPerBatch) << "batch " << b;
    ASSERT_NE(replies.find("\"ret\":0"), std::string::npos) << "batch " << b;
    answered += n;
  }
  EXPECT_EQ(answered, kBatches * kPerBatch);

  // Now read the log: whole lines, and then the count of those dropped.
  std::string log;
  const auto end = Clock::now() + 10s;
  while (log.find("log lines dropped") == std::string::npos && Clock::now() < end) {
    pollfd p{pipeFds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[65536];
    const ssize_t n = read(pipeFds[0], buf, sizeof buf);
    if (n <= 0) break;
    log.append(buf, static_cast<std::size_t>(n));
  }
  close(pipeFds[0]);
  EXPECT_NE(log.find("log lines dropped while the log was not read"), std::string::npos);
  EXPECT_NE(log.find("GET /api/ip/<address> 200"), std::string::npos);
  EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
}

// What a hostile client can make the service hold, and whom it can crowd
// out: memory and descriptors read from /proc, clients from all of
// 127.0.0.0/8 (Linux's loopback carries it whole; a Mac's only 127.0.0.1).
#if defined(__linux__)

// A figure of /proc/PID/status in KiB ("VmHWM": the most it has held), or -1.
long statusKiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// Sends `head`, then up to `fill` bytes of 'a', then `tail`, on a plain
// connection from 127.0.0.1, stopping when the service answers or closes:
// whatever it answered.
std::string flood(std::uint16_t port, const std::string& head, std::size_t fill, const std::string& tail) {
  const int fd = pelkora::test::CloexecSocket(AF_INET, SOCK_STREAM);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return "connect failed";
  }
  const std::string block(1 << 20, 'a');
  std::string out = head;
  std::size_t left = fill;
  bool tailSent = false;
  std::string reply;
  const auto end = Clock::now() + 60s;
  while (Clock::now() < end) {
    if (out.empty() && !tailSent) {
      if (left > 0) {
        const std::size_t n = std::min(left, block.size());
        out.assign(block, 0, n);
        left -= n;
      } else {
        out = tail;
        tailSent = true;
      }
    }
    pollfd p{fd, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[4096];
      const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        reply.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
    }
    if (p.revents & POLLOUT) {
      const ssize_t n = send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      if (n > 0) out.erase(0, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return reply;
}

TEST_F(ServiceTest, WhatAConnectionSendsIsHeldOnlyWithinBounds) {
  auto s = ServiceProcess::Start({"--listen", "127.0.0.1:0", "--policy", "public", "--data", data_->Dir()});
  ASSERT_TRUE(s) << s.error().message();
  const std::uint16_t port = s.value()->Port();
  const pid_t pid = s.value()->Pid();
  // Warm: a chunked list is answered, its trailer read and dropped.
  const std::string post =
      "POST /api/ips HTTP/1.1\r\nHost: t\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string fine = flood(port, post + "7\r\n8.8.8.8\r\n0\r\nX: y\r\n\r\n", 0, "");
  ASSERT_EQ(StatusOf(fine), 200) << fine;

  constexpr std::size_t k300MB = 300u << 20;
  const struct {
    const char* what;
    std::string head;
    std::string tail;
    int status;
  } cases[] = {
      {"a trailer field", post + "7\r\n8.8.8.8\r\n0\r\nX: ", "\r\n\r\n", 400},
      {"a chunk extension", post + "7;", "\r\n8.8.8.8\r\n0\r\n\r\n", 400},
      {"the last chunk's extension", post + "0;", "\r\n\r\n", 400},
      {"a header field", "GET /healthz HTTP/1.1\r\nHost: t\r\nX: ", "\r\n\r\n", 431},
      {"a body", "POST /api/ips HTTP/1.1\r\nHost: t\r\nContent-Length: 314572800\r\n\r\n", "", 413},
      {"a chunked body", post + "12C00000\r\n", "\r\n0\r\n\r\n", 413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const long before = statusKiB(pid, "VmHWM");
    ASSERT_GT(before, 0);
    const auto start = Clock::now();
    const std::string reply = flood(port, c.head, k300MB, c.tail);
    EXPECT_EQ(StatusOf(reply), c.status) << reply.substr(0, 200);
    EXPECT_NE(reply.find("Connection: close"), std::string::npos);
    EXPECT_LT(Clock::now() - start, 5s);  // answered at its bound, not at the header deadline
    const long peak = statusKiB(pid, "VmHWM");
    ASSERT_GT(peak, 0) << "the service is gone: " << s.value()->Log();
    EXPECT_LT(peak - before, 4 * 1024) << "KiB held, at most, before and after: " << before << ", " << peak;
  }
  // Still serving.
  EXPECT_EQ(StatusOf(flood(port, post + "7\r\n8.8.8.8\r\n0\r\n\r\n", 0, "")), 200);

  // The same over the shared service's own stream (TLS, where it has TLS):
  // the trailer is cut where it outgrows the buffer (and the writes that
  // follow fail, rather than end the test).
  signal(SIGPIPE, SIG_IGN);
  ASSERT_EQ(StatusOf(fetch(post + "7\r\n8.8.8.8\r\n0\r\nX: y\r\n\r\n")), 200);
  const long tlsBefore = statusKiB(service_->Pid(), "VmHWM");
  auto c = connect();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->Send(post + "7\r\n8.8.8.8\r\n0\r\nX: "));
  const std::string block(1 << 20, 'a');
  std::size_t sent = 0;
  while (sent < k300MB && c->Send(block)) sent += block.size();
  EXPECT_LT(sent, k300MB);
  c->ReadAll(5s);
  EXPECT_TRUE(c->Ended());
  const long tlsPeak = statusKiB(service_->Pid(), "VmHWM");
  EXPECT_LT(tlsPeak - tlsBefore, 4 * 1024) << "KiB held, at most, before and after: " << tlsBefore << ", " << tlsPeak;
}

// The sockets the process `pid` holds open now.
int socketsOf(pid_t pid) {
  int n = 0;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry :
       std::filesystem::directory_iterator(dir, std::filesystem::directory_options::skip_permission_denied)) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec).string().starts_with("socket:")) ++n;
  }
  return n;
}

TEST_F(ServiceTest, TheConnectionCapHoldsWhenTheOneGivingWaySpeaks) {
  constexpr int kCap = 100;
  auto s =
      ServiceProcess::Start({"--listen", "127.0.0.1:0", "--policy", "public", "--max-connections", std::to_string(kCap),
                             "--max-connections-per-client", "1024", "--data", data_->Dir()});
  ASSERT_TRUE(s) << s.error().message();
  const std::uint16_t port = s.value()->Port();
  const pid_t pid = s.value()->Pid();
  const int own = socketsOf(pid);  // its listener and the like
  const auto connections = [&] { return socketsOf(pid) - own; };
  const std::string keepAlive = "GET /healthz HTTP/1.1\r\nHost: t\r\n\r\n";
  // A hundred kept-alive connections, each quiet after one reply: the
  // oldest is the next to give way.
  std::deque<std::unique_ptr<RawClient>> open;
  for (int i = 0; i < kCap; ++i) {
    auto c = RawClient::Connect(port, "");
    ASSERT_TRUE(c);
    ASSERT_TRUE(c.value()->Send(keepAlive));
    ASSERT_NE(c.value()->ReadUntil("ok", 5s).find("ok"), std::string::npos) << i;
    open.push_back(std::move(c).value());
  }
  // Each round, the one to give way sends a request just as a new
  // connection comes: it is either answered (and the new one waits for
  // another to close), or closed. Never both open without a slot.
  int most = 0;
  int settled = 0;
  for (int round = 0; round < 1000; ++round) {
    auto oldest = std::move(open.front());
    open.pop_front();
    auto fresh = RawClient::Connect(port, "");
    ASSERT_TRUE(fresh);
    oldest->Send(keepAlive);
    most = std::max(most, connections());
    const std::string answer = oldest->ReadUntil("ok", 3s);
    if (!oldest->Ended()) {
      ASSERT_EQ(StatusOf(answer), 200) << answer;
      open.push_back(std::move(oldest));
    }
    fresh.value()->Send(keepAlive);
    const std::string reply = fresh.value()->ReadUntil("ok", 3s);
    ASSERT_EQ(StatusOf(reply), 200) << round << ": " << reply;
    open.push_back(std::move(fresh).value());
    // Served, it holds a slot: whoever gave way to it has closed.
    settled = std::max(settled, connections());
  }
  // The cap, and the one new connection that waits for its slot.
  EXPECT_LE(most, kCap + 1);
  EXPECT_LE(settled, kCap);
}

TEST_F(ServiceTest, SlowStartersGiveWayToLookupsAtTheCap) {
  // 40 clients, each at its cap of 32 connections that have sent one byte:
  // 1,280 against the cap of 1,024. The test needs the descriptors too.
  rlimit r{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &r), 0);
  r.rlim_cur = r.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &r), 0);
  ASSERT_GE(r.rlim_cur, 2000u);
  auto s = ServiceProcess::Start({"--listen", "127.0.0.1:0", "--policy", "public", "--data", data_->Dir()});
  ASSERT_TRUE(s) << s.error().message();
  const std::uint16_t port = s.value()->Port();
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int source = 0; source < 40; ++source) {
    for (int i = 0; i < 32; ++i) {
      auto c = RawClient::Connect(port, "", "127.0.0.1", "127.0.1." + std::to_string(10 + source));
      ASSERT_TRUE(c) << c.error().message();
      c.value()->Send("G");
      slow.push_back(std::move(c).value());
    }
  }
  // Lookups from another address, one after another as a user's would
  // come, each on a connection of its own.
  int answered = 0;
  Clock::duration longest{};
  for (int i = 0; i < 100; ++i) {
    const auto start = Clock::now();
    auto c = RawClient::Connect(port, "", "127.0.0.1", "127.0.2.1");
    ASSERT_TRUE(c) << c.error().message();
    c.value()->Send("GET /api/ip/8.8.8.8 HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    const std::string reply = c.value()->ReadAll(2s);
    const auto took = Clock::now() - start;
    longest = std::max(longest, took);
    if (StatusOf(reply) == 200 && reply.find("\"ret\":0") != std::string::npos && took < 2s) ++answered;
  }
  EXPECT_GE(answered, 95) << "the longest took "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
  // Those that gave way were closed (256 for the rest of their own, one
  // for the first lookup, whose slot the next ones took in turn); the rest
  // are still open.
  int closed = 0;
  for (auto& c : slow) {
    c->ReadAll(3ms);
    if (c->Ended()) ++closed;
  }
  EXPECT_GE(closed, 257);
  EXPECT_LT(closed, 300);
}

#endif  // __linux__

}  // namespace
}  // namespace service::testing
