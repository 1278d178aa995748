// SPDX-License-Identifier: Apache-2.0
// MTR and traceroute as a user meets them: the real pelkora-service in the
// client namespace of a route lab (tests/support/route_lab.h), its pages
// asked for over HTTP, in both families, on the issue's five-hop route
// (113.96.1.1, 202.97.94.1, 59.43.182.1, 4.69.1.1, and the target
// 67.215.1.1): a router that loses a fifth of what it forwards, one that
// rate-limits its ICMP, one that answers nothing, two runs at once, and
// Debian's mtr on the same route beside ours.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <regex>
#include <sstream>

#include "common/spawn.h"
#include "service/tools/mtr_run.h"
#include "tests/service/http/service_process.h"
#include "tests/support/route_lab.h"

namespace service::testing {
namespace {

using namespace std::chrono_literals;
using pelkora::testing::LabHop;
using pelkora::testing::RouteLab;
using pelkora::testing::RouteLabOptions;
using Clock = std::chrono::steady_clock;

constexpr const char* kKey = "pelkora-route-lab-key_0123456789abcdef";

// One row of a report in mtr's --report form ("  3.|-- 59.43.182.1  0.0%
// 20 ..."), with the lines under it.
struct Row {
  int number = 0;
  std::string host;
  std::string loss;  // as printed: "36.8%", "--"
  int sent = 0;
  std::string block;  // the row's line and the indented lines under it

  double Loss() const { return loss.ends_with('%') ? std::stod(loss.substr(0, loss.size() - 1)) : -1; }
};

std::vector<Row> reportRows(const std::string& text) {
  static const std::regex hop(R"(^\s*(\d+)\.\|--\s+(\S+)\s+(\S+)\s+(\d+))");
  std::vector<Row> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_search(line, m, hop)) {
      rows.push_back({std::stoi(m[1]), m[2], m[3], std::stoi(m[4]), line});
    } else if (!rows.empty() && line.starts_with(" ")) {
      rows.back().block += "\n" + line;
    }
  }
  return rows;
}

// The body of an HTTP/1.1 reply, its chunks joined.
std::string bodyOf(const std::string& reply) {
  const std::size_t head = reply.find("\r\n\r\n");
  if (head == std::string::npos) return "";
  std::string rest = reply.substr(head + 4);
  if (reply.substr(0, head).find("Transfer-Encoding: chunked") == std::string::npos) return rest;
  std::string body;
  std::size_t at = 0;
  while (at < rest.size()) {
    const std::size_t eol = rest.find("\r\n", at);
    if (eol == std::string::npos) break;
    const std::size_t size = std::stoul(rest.substr(at, eol - at), nullptr, 16);
    if (size == 0) break;
    body += rest.substr(eol + 2, size);
    at = eol + 2 + size + 2;
  }
  return body;
}

class RouteLabMtr : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(geteuid(), 0u) << "the route lab needs root";
    auto d = TestData::Make();
    ASSERT_TRUE(d) << d.error().message();
    data_ = std::move(d).value();
  }
  void TearDown() override {
    if (service_) {
      EXPECT_EQ(service_->Terminate(10s), std::optional<int>(0));
      EXPECT_EQ(service_->Log().find("Sanitizer"), std::string::npos) << service_->Log();
    }
    service_.reset();
    lab_.reset();
  }

  // The lab, with the service started in its client namespace; `icmp`
  // opens ICMP datagram sockets to the service there (else it falls back
  // to UDP, as on this machine).
  void start(const RouteLabOptions& options, bool icmp = false) {
    auto lab = RouteLab::Make(options);
    ASSERT_TRUE(lab) << lab.error().message();
    lab_ = std::move(lab).value();
    if (icmp) {
      ASSERT_EQ(lab_->Run(0, {"sysctl", "-q", "-w", "net.ipv4.ping_group_range=0 2147483647"}), 0);
    }
    ASSERT_FALSE(lab_->EnterClient());
    ServiceProcess::Extras extras;
    extras.key = kKey;
    auto s = ServiceProcess::Start({"--listen", "127.0.0.1:0", "--data", data_->Dir(), "--max-runs-per-client", "4"},
                                   extras);
    ASSERT_TRUE(s) << s.error().message();
    service_ = std::move(s).value();
  }

  // Sends a tool page's request on a connection of its own.
  std::unique_ptr<RawClient> ask(const std::string& path) {
    auto c = RawClient::Connect(service_->Port(), "");
    EXPECT_TRUE(c) << c.error().message();
    if (!c) return nullptr;
    const std::string sep = path.find('?') == std::string::npos ? "?" : "&";
    c.value()->Send("GET " + path + sep + "key=" + kKey + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                    std::to_string(service_->Port()) + "\r\nSec-Fetch-Site: none\r\nConnection: close\r\n\r\n");
    return std::move(c).value();
  }

  static std::string mtrPath(const std::string& target, bool v6, int rounds) {
    return std::string(v6 ? "/mtr_ipv6/" : "/mtr/") + target + "?rounds=" + std::to_string(rounds) + "&format=text";
  }

  std::string target(bool v6) const { return v6 ? lab_->TargetV6() : lab_->TargetV4(); }
  std::string hop(int n, bool v6) const { return v6 ? lab_->Hop(n).v6 : lab_->Hop(n).v4; }

  // The rows of the MTR text for each family, both runs at once.
  std::vector<std::vector<Row>> mtrBoth(int rounds, std::vector<std::string>* texts = nullptr) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (const bool v6 : {false, true}) clients.push_back(ask(mtrPath(target(v6), v6, rounds)));
    std::vector<std::vector<Row>> out;
    for (auto& c : clients) {
      const std::string text = c ? bodyOf(c->ReadAll(std::chrono::seconds(rounds + 30))) : "";
      if (texts) texts->push_back(text);
      out.push_back(reportRows(text));
    }
    return out;
  }

  // Rows are the route's hops, each hop's own address, the target once.
  void expectRoute(const std::vector<Row>& rows, bool v6, const std::string& text, int silent = 0) {
    ASSERT_EQ(rows.size(), 5u) << text;
    for (int n = 1; n <= 5; ++n) {
      const Row& r = rows[static_cast<std::size_t>(n - 1)];
      EXPECT_EQ(r.number, n) << text;
      if (n == silent) {
        EXPECT_NE(r.block.find("无响应"), std::string::npos) << text;
      } else {
        EXPECT_EQ(r.host, hop(n, v6)) << text;
      }
    }
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [&](const Row& r) { return r.host == target(v6); }), 1) << text;
  }

  std::unique_ptr<TestData> data_;
  std::unique_ptr<RouteLab> lab_;
  std::unique_ptr<ServiceProcess> service_;
};

TEST_F(RouteLabMtr, LossAtAMiddleRouterIsShownWhereItHappens) {
  RouteLabOptions options;
  options.hops[2].lossPercent = 20;
  start(options);
  std::vector<std::string> texts;
  const auto both = mtrBoth(20, &texts);
  for (const bool v6 : {false, true}) {
    SCOPED_TRACE(v6 ? "IPv6" : "IPv4");
    const auto& rows = both[v6 ? 1 : 0];
    const std::string& text = texts[v6 ? 1 : 0];
    expectRoute(rows, v6, text);
    if (rows.size() != 5) continue;
    for (const Row& r : rows) {
      EXPECT_EQ(r.sent, 20) << text;
      if (r.number >= 3) {
        EXPECT_EQ(r.block.find("限速"), std::string::npos) << text;
      }
    }
    // Hops 1 to 3 lose nothing (the drop is of what hop 3 forwards); the
    // probes and answers past it lose about 36 %, the target's included.
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(rows[static_cast<std::size_t>(n - 1)].Loss(), 0) << text;
    EXPECT_GT(rows[4].Loss(), 0) << text;
    EXPECT_GT(rows[3].Loss(), 0) << text;
  }
}

TEST_F(RouteLabMtr, ARouterThatLimitsItsIcmpIsMarked) {
  RouteLabOptions options;
  options.hops[1].icmpRateLimitMs = 5000;  // one answer in five seconds, after a first burst
  start(options);
  const auto began = Clock::now();
  std::vector<std::string> texts;
  const auto both = mtrBoth(20, &texts);
  // The hop's lost answers hold no round up: 20 rounds in their 20 s.
  EXPECT_LT(Clock::now() - began, 25s);
  for (const bool v6 : {false, true}) {
    SCOPED_TRACE(v6 ? "IPv6" : "IPv4");
    const auto& rows = both[v6 ? 1 : 0];
    const std::string& text = texts[v6 ? 1 : 0];
    expectRoute(rows, v6, text);
    if (rows.size() != 5) continue;
    EXPECT_NE(rows[1].block.find("限速"), std::string::npos) << text;
    EXPECT_GE(rows[1].Loss(), 45) << text;
    for (const std::size_t i : {0u, 2u, 3u, 4u}) {
      EXPECT_EQ(rows[i].block.find("限速"), std::string::npos) << text;
      EXPECT_EQ(rows[i].Loss(), 0) << text;
    }
  }
}

TEST_F(RouteLabMtr, ASilentRouterIsOneRowAndThirtyRoundsKeepTheirBound) {
  RouteLabOptions options;
  options.hops[1].silent = true;
  start(options);
  const auto began = Clock::now();
  std::vector<std::string> texts;
  const auto both = mtrBoth(30, &texts);
  const auto took = Clock::now() - began;
  // 30 rounds a second apart, within their bound of 30 s and a margin.
  EXPECT_LT(took, 35s);
  for (const bool v6 : {false, true}) {
    SCOPED_TRACE(v6 ? "IPv6" : "IPv4");
    const auto& rows = both[v6 ? 1 : 0];
    const std::string& text = texts[v6 ? 1 : 0];
    expectRoute(rows, v6, text, 2);
    if (rows.size() != 5) continue;
    for (const Row& r : rows) EXPECT_EQ(r.sent, 30) << text;
    EXPECT_EQ(rows[4].Loss(), 0) << text;
    EXPECT_EQ(text.find("超时"), std::string::npos) << text;
  }
}

TEST_F(RouteLabMtr, TwoRunsAtOnceEachGetTheirOwnRows) {
  // The target keeps the kernel's own ICMP rate limit, which two runs at
  // once exceed: their loss there is real, their rows stay the route's.
  RouteLabOptions options;
  options.hops[4].icmpRateLimitMs = 1000;
  start(options);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 2; ++i) {
    for (const bool v6 : {false, true}) clients.push_back(ask(mtrPath(target(v6), v6, 10)));
  }
  for (std::size_t i = 0; i < clients.size(); ++i) {
    const bool v6 = i % 2 == 1;
    SCOPED_TRACE(std::string(v6 ? "IPv6" : "IPv4") + " run " + std::to_string(i / 2 + 1));
    ASSERT_TRUE(clients[i]);
    const std::string text = bodyOf(clients[i]->ReadAll(40s));
    const auto rows = reportRows(text);
    expectRoute(rows, v6, text);
    for (const Row& r : rows) EXPECT_EQ(r.sent, 10) << text;
  }
}

TEST_F(RouteLabMtr, TracerouteShowsTheWholeRouteInAboutOneRound) {
  RouteLabOptions options;
  options.hops[1].silent = true;
  start(options);
  for (const bool v6 : {false, true}) {
    SCOPED_TRACE(v6 ? "IPv6" : "IPv4");
    const auto began = Clock::now();
    auto c = ask(std::string(v6 ? "/traceroute_ipv6/" : "/traceroute/") + target(v6));
    ASSERT_TRUE(c);
    const std::string page = bodyOf(c->ReadAll(30s));
    // Three probes a hop, all at once; the silent hop's wait (3 s) is the
    // whole run's.
    EXPECT_LT(Clock::now() - began, 6s);
    for (int n = 1; n <= 5; ++n) {
      if (n == 2) continue;
      EXPECT_NE(page.find(hop(n, v6)), std::string::npos) << page;
    }
    EXPECT_NE(page.find("到达目标"), std::string::npos) << page;
    EXPECT_EQ(page.find("未到达目标"), std::string::npos) << page;
  }
}

// Debian's mtr (raw ICMP as root) and ours (ICMP datagram sockets) on the
// same lossy route at the same time: the same rows, and at each hop a loss
// that agrees within 3.5 standard errors of the difference of two samples
// of this size (a two-proportion test), hops before the lossy router
// losing nothing in either.
TEST_F(RouteLabMtr, AgreesWithDebiansMtr) {
  RouteLabOptions options;
  options.hops[2].lossPercent = 20;
  start(options, true);
  constexpr int kRounds = 30;
  for (const bool v6 : {false, true}) {
    SCOPED_TRACE(v6 ? "IPv6" : "IPv4");
    auto ours = ask(mtrPath(target(v6), v6, kRounds) + "&protocol=icmp");
    std::string mtrOut;
    const int status = pelkora::testing::RunCapture({"mtr", v6 ? "-6" : "-4", "-n", "--report", "--report-wide", "-c",
                                                     std::to_string(kRounds), "-i", "1", target(v6)},
                                                    mtrOut);
    ASSERT_EQ(status, 0) << mtrOut;
    ASSERT_TRUE(ours);
    const std::string text = bodyOf(ours->ReadAll(60s));
    EXPECT_NE(text.find("探测: ICMP"), std::string::npos) << "ours probed with ICMP: " << text;
    EXPECT_EQ(text.find("改用 UDP"), std::string::npos) << text;
    const auto a = reportRows(text);
    const auto b = reportRows(mtrOut);
    expectRoute(a, v6, text);
    ASSERT_EQ(a.size(), b.size()) << text << mtrOut;
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].host, b[i].host) << text << mtrOut;
      const double p1 = a[i].Loss() / 100, p2 = b[i].Loss() / 100;
      const double pooled = (p1 + p2) / 2;
      const double se = std::sqrt(pooled * (1 - pooled) * 2.0 / kRounds);
      EXPECT_LE(std::abs(p1 - p2), std::max(3.5 * se, 0.0)) << "hop " << i + 1 << "\n" << text << mtrOut;
      if (i < 3) {
        EXPECT_EQ(p1, 0) << text;
        EXPECT_EQ(p2, 0) << mtrOut;
      }
    }
  }
}

// The prober's transport itself, in this process (in the client's
// namespace), with each protocol in both families: TCP to a port nothing
// listens on (the target's RST answers), UDP, and ICMP once the namespace
// admits it.
TEST_F(RouteLabMtr, EveryProtocolReachesTheTargetInBothFamilies) {
  start({});
  for (const char* protocol : {"tcp", "udp", "icmp"}) {
    if (std::string(protocol) == "icmp") {
      ASSERT_EQ(lab_->Run(0, {"sysctl", "-q", "-w", "net.ipv4.ping_group_range=0 2147483647"}), 0);
    }
    for (const bool v6 : {false, true}) {
      SCOPED_TRACE(std::string(protocol) + (v6 ? " IPv6" : " IPv4"));
      const std::string t = target(v6);
      tools::MtrOptions options;
      options.protocol = std::string(protocol) == "tcp"   ? tools::Protocol::Tcp
                         : std::string(protocol) == "udp" ? tools::Protocol::Udp
                                                          : tools::Protocol::Icmp;
      options.port = 81;
      options.probes = 3;
      options.interval = tools::kTraceProbeWait;
      int fds[2];
      ASSERT_TRUE(pelkora::MakeCloexecPipe(fds));
      EXPECT_EQ(tools::RunTrace(t, options, fds[1]), 0);
      close(fds[1]);
      std::string out;
      char buf[4096];
      for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
      close(fds[0]);
      EXPECT_NE(out.find(std::string(protocol) + " probes"), std::string::npos) << out;
      EXPECT_EQ(out.find("instead"), std::string::npos) << out;
      for (int n = 1; n <= 5; ++n) {
        const std::string line = " " + std::to_string(n) + "  " + hop(n, v6) + "  ";
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
      }
      EXPECT_EQ(out.find(" 6  "), std::string::npos) << out;
      EXPECT_EQ(out.find('*'), std::string::npos) << out;
    }
  }
}

}  // namespace
}  // namespace service::testing
