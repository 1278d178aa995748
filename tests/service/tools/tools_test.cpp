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

ToolRequest req(Tool tool, bool ipv6, const char* address, std::uint16_t port = 80, int rounds = 10) {
  ToolRequest r;
  r.tool = tool;
  r.ipv6 = ipv6;
  r.address = address;
  r.port = port;
  r.rounds = rounds;
  return r;
}

#if !defined(__APPLE__)
TEST(ToolArgvTest, LinuxArgumentVectors) {
  using V = std::vector<std::string>;
  EXPECT_EQ(ToolArgv(req(Tool::Ping, false, "192.0.2.1"), "/x/pelkora-service"),
            (V{"ping", "-n", "-O", "-c", "4", "-W", "2", "-4", "--", "192.0.2.1"}));
  EXPECT_EQ(ToolArgv(req(Tool::Ping, true, "2001:db8::1"), "/x/pelkora-service"),
            (V{"ping", "-n", "-O", "-c", "4", "-W", "2", "-6", "--", "2001:db8::1"}));
  EXPECT_EQ(ToolArgv(req(Tool::Traceroute, false, "192.0.2.1"), "/x/pelkora-service"),
            (V{"/x/pelkora-service", "--trace", "192.0.2.1"}));
  EXPECT_EQ(ToolArgv(req(Tool::Tcping, true, "2001:db8::1", 443), "/x/pelkora-service"),
            (V{"/x/pelkora-service", "--tcping", "2001:db8::1", "443"}));
  EXPECT_EQ(ToolArgv(req(Tool::Mtr, false, "192.0.2.1", 80, 25), "/x/pelkora-service"),
            (V{"/x/pelkora-service", "--mtr", "192.0.2.1", "25"}));
  // The probe options the pages pass on, only where they differ from the
  // defaults; the port only with TCP.
  ToolRequest mtr = req(Tool::Mtr, true, "2001:db8::1", 443, 100);
  mtr.protocol = probe::ProbeProtocol::Tcp;
  mtr.probesPerHop = 2;
  mtr.interval = std::chrono::milliseconds(2500);
  EXPECT_EQ(ToolArgv(mtr, "/x/pelkora-service"), (V{"/x/pelkora-service", "--mtr", "2001:db8::1", "100", "--protocol",
                                                    "tcp", "--port", "443", "--probes", "2", "--interval", "2500"}));
  ToolRequest trace = req(Tool::Traceroute, false, "192.0.2.1", 443);
  trace.protocol = probe::ProbeProtocol::Udp;
  EXPECT_EQ(ToolArgv(trace, "/x/pelkora-service"),
            (V{"/x/pelkora-service", "--trace", "192.0.2.1", "--protocol", "udp"}));
}
#endif

TEST(ToolArgvTest, AnMtrRunIsBoundByItsRounds) {
  using std::chrono::seconds;
  ToolRequest mtr = req(Tool::Mtr, false, "192.0.2.1", 80, 100);
  EXPECT_EQ(RunBound(mtr, seconds(60)), seconds(105));
  mtr.rounds = 30;
  mtr.interval = std::chrono::milliseconds(1500);
  EXPECT_EQ(RunBound(mtr, seconds(60)), seconds(50));
  EXPECT_EQ(RunBound(req(Tool::Ping, false, "192.0.2.1"), seconds(60)), seconds(60));
}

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
