// SPDX-License-Identifier: Apache-2.0
// The ping mode for real on Linux, through ICMP datagram sockets (root: in
// namespaces of the test's own, which admit them): loopback in both
// families at the smallest and largest sizes, and a routed target in the
// route lab, whose replies arrive with the hops they crossed taken off
// their TTL, and whose missing route comes back as the last router's
// unreachable.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "common/spawn.h"
#include "service/tools/parse.h"
#include "service/tools/ping_run.h"
#include "tests/service/http/own_namespace.h"
#include "tests/support/route_lab.h"

namespace service::tools {
namespace {

// Runs the mode into a pipe; its status and its lines.
std::pair<int, std::vector<std::string>> ping(const std::string& target, int count, int size) {
  ToolOptions o;
  o.count = count;
  o.size = size;
  o.interval = std::chrono::milliseconds(200);
  int fds[2];
  EXPECT_TRUE(pelkora::MakeCloexecPipe(fds));
  const int status = RunPing(target, o, fds[1]);
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  std::vector<std::string> lines;
  for (std::size_t from = 0, nl; (nl = out.find('\n', from)) != std::string::npos; from = nl + 1) {
    lines.push_back(out.substr(from, nl - from));
  }
  return {status, lines};
}

// Every echo answered by `target`, in order, with `ttl`; and the
// statistics say so.
void expectAllAnswered(const std::vector<std::string>& lines, const std::string& target, int count, int size, int ttl) {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(count) + 5) << all;
  EXPECT_EQ(ParsePingLine(lines[0]).kind, PingLine::Kind::Header) << all;
  for (int i = 1; i <= count; ++i) {
    const PingLine r = ParsePingLine(lines[static_cast<std::size_t>(i)]);
    EXPECT_EQ(r.kind, PingLine::Kind::Reply) << all;
    EXPECT_EQ(r.seq, i) << all;
    EXPECT_EQ(r.from, target) << all;
    EXPECT_EQ(r.ttl, ttl) << all;
    EXPECT_TRUE(lines[static_cast<std::size_t>(i)].starts_with(std::to_string(size + 8) + " bytes from ")) << all;
  }
  const PingLine stats = ParsePingLine(lines[lines.size() - 2]);
  EXPECT_EQ(stats.kind, PingLine::Kind::Stats) << all;
  EXPECT_EQ(stats.transmitted, count) << all;
  EXPECT_EQ(stats.received, count) << all;
  EXPECT_EQ(stats.lossPercent, 0) << all;
  EXPECT_EQ(ParsePingLine(lines.back()).kind, PingLine::Kind::Rtt) << all;
}

TEST(PingLab, LoopbackInBothFamilies) {
  // A thread in a namespace of its own, which lets its ICMP sockets open.
  std::thread([] {
    const std::string why = testing::EnterOwnNamespace("pkping0", {});
    ASSERT_EQ(why, "");
    std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 2147483647\n";
    for (const char* target : {"127.0.0.1", "::1"}) {
      const int largest = std::string(target) == "::1" ? 1452 : 1472;
      for (const int size : {16, largest}) {
        SCOPED_TRACE(std::string(target) + " " + std::to_string(size));
        const auto [status, lines] = ping(target, 3, size);
        EXPECT_EQ(status, 0);
        // Loopback answers with the kernel's own default TTL.
        expectAllAnswered(lines, target, 3, size, 64);
      }
    }
  }).join();
}

TEST(PingLab, ARoutedTargetAndAMissingRoute) {
  for (const auto target : {pelkora::testing::LabTarget::Answers, pelkora::testing::LabTarget::NoRoute}) {
    pelkora::testing::RouteLabOptions options;
    options.target = target;
    auto made = pelkora::testing::RouteLab::Make(options);
    ASSERT_TRUE(made) << made.error().message();
    auto& lab = *made.value();
    ASSERT_EQ(lab.Run(0, {"sysctl", "-q", "-w", "net.ipv4.ping_group_range=0 2147483647"}), 0);
    std::thread([&] {
      ASSERT_FALSE(lab.EnterClient());
      for (const bool v6 : {false, true}) {
        SCOPED_TRACE(v6 ? "IPv6" : "IPv4");
        const std::string address = v6 ? lab.TargetV6() : lab.TargetV4();
        const auto [status, lines] = ping(address, 2, 56);
        if (target == pelkora::testing::LabTarget::Answers) {
          EXPECT_EQ(status, 0);
          // Four routers on the way back, each one off the target's 64.
          expectAllAnswered(lines, address, 2, 56, 64 - (lab.Hops() - 1));
          continue;
        }
        EXPECT_EQ(status, 1);
        std::string all;
        for (const auto& l : lines) all += l + "\n";
        ASSERT_EQ(lines.size(), 6u) << all;
        const std::string lastRouter = v6 ? lab.Hop(lab.Hops() - 1).v6 : lab.Hop(lab.Hops() - 1).v4;
        for (int i = 1; i <= 2; ++i) {
          const PingLine e = ParsePingLine(lines[static_cast<std::size_t>(i)]);
          EXPECT_EQ(e.kind, PingLine::Kind::Error) << all;
          EXPECT_EQ(e.seq, i) << all;
          EXPECT_EQ(e.from, lastRouter) << all;
          EXPECT_EQ(DescribePingError(e.reason).kind, PingError::Kind::Unreachable) << all;
        }
        EXPECT_TRUE(lines[5].starts_with("2 packets transmitted, 0 received, +2 errors, 100% packet loss")) << all;
      }
      lab.LeaveClient();
    }).join();
  }
}

}  // namespace
}  // namespace service::tools
