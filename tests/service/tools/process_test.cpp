// SPDX-License-Identifier: Apache-2.0
#include "service/tools/process.h"

#include <fcntl.h>
#include <signal.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "loopback.h"
#include "process_support.h"
#include "service/tools/tools.h"

namespace service::tools {
namespace {

using testing::ReadToEof;
using testing::ReadUntil;
using testing::WaitExit;

class ToolProcessTest : public ::testing::Test {
 protected:
  // Grandchildren that lose their parent come to this process, so the
  // tests can see how they ended.
  // Elsewhere (macOS) they go to launchd, and the tests that look at them
  // are skipped.
#if defined(__linux__)
  static constexpr bool kSeesGrandchildren = true;
  static void SetUpTestSuite() { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
#else
  static constexpr bool kSeesGrandchildren = false;
#endif

  // How the grandchild `pid` ended: its wait status once reaped here.
  static std::optional<int> ReapGrandchild(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) return status;
      if (r < 0) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  static pid_t GrandchildPid(const std::string& output) {
    const auto pos = output.find("grandchild ");
    return pos == std::string::npos ? -1 : static_cast<pid_t>(std::stoi(output.substr(pos + 11)));
  }

  static bool HasIPv6Loopback() { return testing::LoopbackPort(true, false).ok(); }

  // Runs argv to its end: the output, and the exit code. Checks that the
  // output streams: the first line is there while the tool still runs.
  static std::string RunStreaming(const std::vector<std::string>& argv, bool checkStreaming) {
    auto p = ToolProcess::Start(argv);
    EXPECT_TRUE(p) << p.error().message();
    if (!p) return {};
    std::string out;
    EXPECT_FALSE(
        ReadUntil(p.value().OutputFd(), out, [](const std::string& o) { return o.find('\n') != std::string::npos; }));
    if (checkStreaming) {
      EXPECT_FALSE(p.value().Poll().has_value()) << "the first line came only at the end: " << out;
    }
    EXPECT_TRUE(ReadToEof(p.value().OutputFd(), out)) << out;
    const auto status = WaitExit(p.value());
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << out;
    return out;
  }
};

TEST_F(ToolProcessTest, PingStreamsItsLinesOnLoopback) {
  const std::string v4 = RunStreaming(ToolArgv({Tool::Ping, false, "127.0.0.1", {}}, ""), true);
  EXPECT_NE(v4.find("4 packets transmitted, 4 received"), std::string::npos) << v4;
  if (!HasIPv6Loopback()) GTEST_SKIP() << "IPv6 loopback (::1) is unavailable here: the IPv6 ping is not run";
  const std::string v6 = RunStreaming(ToolArgv({Tool::Ping, true, "::1", {}}, ""), true);
  EXPECT_NE(v6.find("4 packets transmitted, 4 received"), std::string::npos) << v6;
}

TEST_F(ToolProcessTest, TracerouteAndTcpingRunOnLoopback) {
  const std::string v4 = RunStreaming(ToolArgv({Tool::Traceroute, false, "127.0.0.1", {}}, TEST_CHILD), false);
  EXPECT_NE(v4.find(" 1  127.0.0.1 "), std::string::npos) << v4;
  testing::LoopbackPort port(false, true);
  ASSERT_TRUE(port.ok());
  ToolRequest tcping3{Tool::Tcping, false, "127.0.0.1", {}};
  tcping3.options.port = port.port();
  tcping3.options.count = 3;
  const std::string tcping = RunStreaming(ToolArgv(tcping3, TEST_CHILD), true);
  EXPECT_NE(tcping.find("共 3 次, 成功 3 次"), std::string::npos) << tcping;
  if (!HasIPv6Loopback()) GTEST_SKIP() << "IPv6 loopback (::1) is unavailable here: the IPv6 traceroute is not run";
  const std::string v6 = RunStreaming(ToolArgv({Tool::Traceroute, true, "::1", {}}, TEST_CHILD), false);
  EXPECT_NE(v6.find(" 1  ::1 "), std::string::npos) << v6;
}

TEST_F(ToolProcessTest, KillEndsTheWholeGroup) {
  if (!kSeesGrandchildren) GTEST_SKIP() << "only a subreaper (Linux) sees how grandchildren end";
  auto p = ToolProcess::Start({TEST_CHILD, "grandchild"});
  ASSERT_TRUE(p) << p.error().message();
  std::string out;
  ReadUntil(p.value().OutputFd(), out, [](const std::string& o) { return o.find('\n') != std::string::npos; });
  const pid_t grandchild = GrandchildPid(out);
  ASSERT_GT(grandchild, 0) << out;
  EXPECT_EQ(getpgid(grandchild), p.value().Pid());
  EXPECT_FALSE(p.value().Poll());

  p.value().Kill();
  p.value().Kill();  // idempotent
  const auto status = p.value().Poll();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
  const auto grandStatus = ReapGrandchild(grandchild);
  ASSERT_TRUE(grandStatus) << "the grandchild outlived Kill()";
  EXPECT_TRUE(WIFSIGNALED(*grandStatus) && WTERMSIG(*grandStatus) == SIGKILL);
  // Nobody holds the pipe's write end any more.
  EXPECT_TRUE(ReadToEof(p.value().OutputFd(), out));
}

// A stopped tool has not finished (Darwin reports stops even to a wait for
// ends): it is left alone, runs on after SIGCONT, and ends as usual.
TEST_F(ToolProcessTest, StoppedToolIsNotFinished) {
  auto p = ToolProcess::Start({TEST_CHILD, "grandchild"});
  ASSERT_TRUE(p) << p.error().message();
  std::string out;
  ReadUntil(p.value().OutputFd(), out, [](const std::string& o) { return o.find('\n') != std::string::npos; });
  const pid_t pid = p.value().Pid();
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  // Until the stop has happened, a poll proves nothing.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOWAIT), 0);
  ASSERT_EQ(info.si_code, CLD_STOPPED);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(p.value().Poll().has_value());
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(p.value().Poll().has_value());
  EXPECT_EQ(kill(pid, 0), 0);  // still there, and ours

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  const auto status = WaitExit(p.value());
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
  ReapGrandchild(GrandchildPid(out));
}

// A tool that exits and leaves a grandchild behind: reaping it ends the
// grandchild too, which would otherwise hold the pipe open for ever.
TEST_F(ToolProcessTest, ReapingEndsWhatTheToolLeftBehind) {
  if (!kSeesGrandchildren) GTEST_SKIP() << "only a subreaper (Linux) sees how grandchildren end";
  auto p = ToolProcess::Start({TEST_CHILD, "orphan"});
  ASSERT_TRUE(p) << p.error().message();
  std::string out;
  ReadUntil(p.value().OutputFd(), out, [](const std::string& o) { return o.find('\n') != std::string::npos; });
  const pid_t grandchild = GrandchildPid(out);
  ASSERT_GT(grandchild, 0) << out;
  const auto status = WaitExit(p.value());
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  const auto grandStatus = ReapGrandchild(grandchild);
  ASSERT_TRUE(grandStatus) << "the grandchild outlived its tool";
  EXPECT_TRUE(WIFSIGNALED(*grandStatus) && WTERMSIG(*grandStatus) == SIGKILL);
  EXPECT_TRUE(ReadToEof(p.value().OutputFd(), out));
}

TEST_F(ToolProcessTest, DestructorKillsAndMovesKeepOwnership) {
  if (!kSeesGrandchildren) GTEST_SKIP() << "only a subreaper (Linux) sees how grandchildren end";
  pid_t pid;
  {
    auto p = ToolProcess::Start({TEST_CHILD, "grandchild"});
    ASSERT_TRUE(p);
    ToolProcess moved = std::move(p.value());
    pid = moved.Pid();
    EXPECT_EQ(p.value().Pid(), -1);
    EXPECT_EQ(p.value().OutputFd(), -1);
    std::string out;
    ReadUntil(moved.OutputFd(), out, [](const std::string& o) { return o.find('\n') != std::string::npos; });
    ASSERT_GT(GrandchildPid(out), 0);
    const pid_t grandchild = GrandchildPid(out);
    {
      ToolProcess other = std::move(moved);  // `moved` is empty now; its destructor must do nothing
    }
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);  // already reaped by `other`
    EXPECT_TRUE(ReapGrandchild(grandchild));
  }
}

TEST_F(ToolProcessTest, ChildInheritsNoDescriptorsNoMaskNoIgnoredSignals) {
  // A descriptor opened without close-on-exec, a blocked and an ignored signal.
  const int leaky = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 0);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  struct sigaction ignore {
  }, oldUsr2{}, oldPipe{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR2, &ignore, &oldUsr2);
  sigaction(SIGPIPE, &ignore, &oldPipe);

  auto fds = ToolProcess::Start({TEST_CHILD, "fds"});
  auto sigs = ToolProcess::Start({TEST_CHILD, "signals"});

  sigaction(SIGPIPE, &oldPipe, nullptr);
  sigaction(SIGUSR2, &oldUsr2, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(leaky);

  ASSERT_TRUE(fds && sigs);
  std::string out;
  ASSERT_TRUE(ReadToEof(fds.value().OutputFd(), out));
  EXPECT_EQ(out, "fds 0 1 2\n");
  out.clear();
  ASSERT_TRUE(ReadToEof(sigs.value().OutputFd(), out));
  EXPECT_EQ(out, "signals done\n");
}

TEST_F(ToolProcessTest, OutputPipeIsNonBlockingAndCloseOnExec) {
  auto p = ToolProcess::Start({TEST_CHILD, "fds"});
  ASSERT_TRUE(p);
  const int fd = p.value().OutputFd();
  EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  const int released = p.value().ReleaseOutput();
  EXPECT_EQ(released, fd);
  EXPECT_EQ(p.value().OutputFd(), -1);
  close(released);
}

TEST_F(ToolProcessTest, StartErrors) {
  EXPECT_FALSE(ToolProcess::Start({}));
  EXPECT_FALSE(ToolProcess::Start({""}));
  const auto missing = ToolProcess::Start({"/nonexistent/pelkora-no-such-tool"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("/nonexistent/pelkora-no-such-tool"), std::string::npos);
  EXPECT_FALSE(ToolProcess::Start({"pelkora-no-such-tool-on-path"}));
}

}  // namespace
}  // namespace service::tools
