// SPDX-License-Identifier: Apache-2.0
#include "service/tools/tools.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/spawn.h"
#include "loopback.h"
#include "tests/support/cloexec.h"

namespace service::tools {
namespace {

using testing::LoopbackPort;

#if !defined(__APPLE__)
TEST(ToolArgvTest, LinuxArgumentVectors) {
  using V = std::vector<std::string>;
  ToolOptions pings;
  pings.count = 20;
  pings.interval = std::chrono::milliseconds(200);
  pings.size = 1472;
  ToolOptions icmp;
  icmp.protocol = Protocol::Icmp;
  icmp.probes = 3;
  ToolOptions tcp;
  tcp.protocol = Protocol::Tcp;
  tcp.port = 443;
  ToolOptions mtr = tcp;
  mtr.rounds = 25;
  mtr.interval = std::chrono::milliseconds(2500);
  struct Case {
    ToolRequest request;
    V argv;
  };
  const Case cases[] = {
      {{Tool::Ping, false, "192.0.2.1", {}},
       {"ping", "-n", "-O", "-c", "4", "-i", "1", "-s", "56", "-W", "2", "-4", "--", "192.0.2.1"}},
      {{Tool::Ping, true, "2001:db8::1", pings},
       {"ping", "-n", "-O", "-c", "20", "-i", "0.2", "-s", "1472", "-W", "2", "-6", "--", "2001:db8::1"}},
      {{Tool::Traceroute, false, "192.0.2.1", {}},
       {"/x/pelkora-service", "--trace", "192.0.2.1", "protocol=udp&port=80&probes=1"}},
      {{Tool::Traceroute, true, "2001:db8::1", icmp},
       {"/x/pelkora-service", "--trace", "2001:db8::1", "protocol=icmp&port=80&probes=3"}},
      {{Tool::Tcping, true, "2001:db8::1", tcp}, {"/x/pelkora-service", "--tcping", "2001:db8::1", "port=443&count=4"}},
      {{Tool::Mtr, false, "192.0.2.1", mtr},
       {"/x/pelkora-service", "--mtr", "192.0.2.1", "protocol=tcp&port=443&probes=1&rounds=25&interval=2.5"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ToolArgv(c.request, "/x/pelkora-service"), c.argv) << c.argv[0];
  // The system's traceroute, for MTR's rounds where there is no prober.
  const Case system[] = {
      {{Tool::Traceroute, false, "192.0.2.1", {}},
       {"traceroute", "-n", "-m", "30", "-w", "2", "-q", "1", "-4", "--", "192.0.2.1"}},
      {{Tool::Traceroute, true, "2001:db8::1", icmp},
       {"traceroute", "-n", "-m", "30", "-w", "2", "-q", "3", "-I", "-6", "--", "2001:db8::1"}},
      {{Tool::Traceroute, false, "192.0.2.1", tcp},
       {"traceroute", "-n", "-m", "30", "-w", "2", "-q", "1", "-T", "-p", "443", "-4", "--", "192.0.2.1"}},
  };
  for (const Case& c : system) EXPECT_EQ(SystemTracerouteArgv(c.request), c.argv) << c.argv.back();
}
#endif

struct TcpingRun {
  int status;
  std::string output;
};

TcpingRun Tcping(const std::string& address, const std::string& port, TcpingOptions options = {}) {
  if (options.interval == TcpingOptions{}.interval) options.interval = std::chrono::milliseconds(10);
  int fds[2];
  EXPECT_TRUE(pelkora::MakeCloexecPipe(fds));
  TcpingRun run{RunTcping(address, port, options, fds[1]), {}};
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) run.output.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  return run;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++n;
  return n;
}

TEST(TcpingTest, ListeningPortSucceedsEveryTry) {
  for (const bool ipv6 : {false, true}) {
    LoopbackPort port(ipv6, true);
    if (!port.ok() && ipv6) {
      std::printf("IPv6 loopback is unavailable here: its tcping case is not run\n");
      continue;
    }
    ASSERT_TRUE(port.ok());
    const std::string target =
        ipv6 ? "[::1]:" + std::to_string(port.port()) : "127.0.0.1:" + std::to_string(port.port());
    const TcpingRun run = Tcping(ipv6 ? "::1" : "127.0.0.1", std::to_string(port.port()));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(Count(run.output, "连接 " + target + " 成功 时间="), 4) << run.output;
    EXPECT_NE(run.output.find("共 4 次, 成功 4 次, 失败 0 次, 时间 最小/平均/最大 = "), std::string::npos)
        << run.output;
    EXPECT_EQ(Count(run.output, "\n"), 5) << run.output;
  }
}

TEST(TcpingTest, ClosedPortIsRefused) {
  std::uint16_t closed;
  {
    LoopbackPort bound(false, false);  // bound, never listening: nothing accepts
    ASSERT_TRUE(bound.ok());
    closed = bound.port();
    const TcpingRun run = Tcping("127.0.0.1", std::to_string(closed), {2, std::chrono::milliseconds(1000), {}});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(Count(run.output, "连接 127.0.0.1:" + std::to_string(closed) + " 失败: 连接被拒绝"), 2) << run.output;
    EXPECT_NE(run.output.find("共 2 次, 成功 0 次, 失败 2 次"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("最小"), std::string::npos) << run.output;
  }
}

// A listener whose accept queue is full drops new handshakes, so the
// connect neither succeeds nor fails before the time-out.
TEST(TcpingTest, UnansweredConnectTimesOut) {
  LoopbackPort full(false, true, 0);
  ASSERT_TRUE(full.ok());
  const int c = pelkora::test::CloexecSocket(AF_INET, SOCK_STREAM);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(full.port());
  ASSERT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const TcpingRun run = Tcping("127.0.0.1", std::to_string(full.port()), {1, std::chrono::milliseconds(200), {}});
  close(c);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("连接 127.0.0.1:" + std::to_string(full.port()) + " 超时 (200 ms)"), std::string::npos)
      << run.output;
}

TEST(TcpingTest, BadArgumentsExitTwoWithoutConnecting) {
  const struct {
    const char* address;
    const char* port;
  } bad[] = {
      {"localhost", "80"},  {"127.1", "80"},      {"0x7f.0.0.1", "80"},  {"fe80::1%lo", "80"},   {"", "80"},
      {"-1", "80"},         {"127.0.0.1", ""},    {"127.0.0.1", "0"},    {"127.0.0.1", "65536"}, {"127.0.0.1", "080"},
      {"127.0.0.1", "+80"}, {"127.0.0.1", "80 "}, {"127.0.0.1", "http"},
  };
  for (const auto& b : bad) {
    const TcpingRun run = Tcping(b.address, b.port);
    EXPECT_EQ(run.status, 2) << b.address << " " << b.port;
    EXPECT_EQ(run.output.find("连接"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("参数错误"), std::string::npos) << run.output;
  }
}

}  // namespace
}  // namespace service::tools
